#include "shell/arg_reader.hpp"

namespace shell {
namespace {

// The member under `key`; of a key given twice the last one counts, as in jsonio's
// library values. The page's reader refuses such objects before they get here.
const jsonio::Value* find_member(const jsonio::Value& args, std::string_view key) {
  if (args.type() != jsonio::Type::Object) return nullptr;
  const jsonio::Value* found = nullptr;
  for (const auto& [name, value] : args.members())
    if (name == key) found = &value;
  return found;
}

}  // namespace

void ArgReader::fail(std::string_view key, const std::string& reason) {
  failure_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

void ArgReader::take(std::string_view key, bool required, const ReadFn& read_value) {
  if (failure_) return;
  const jsonio::Value* v = find_member(args_, key);
  if (!v) {
    if (required) fail(key, "command " + command_ + " missing required key " + std::string(key));
    return;
  }
  // The reader's message alone: values from the page have no line and column worth showing.
  if (auto st = read_value(*v); !st) fail(key, st.error().message);
}

std::string ArgReader::text(std::string_view key) {
  std::string out;
  take(key, true, [&out](const jsonio::Value& v) { return jsonio::read(v, out); });
  return out;
}

std::uint64_t ArgReader::u64(std::string_view key) {
  std::uint64_t out = 0;
  take(key, true, [&out](const jsonio::Value& v) { return jsonio::read(v, out); });
  return out;
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  std::optional<std::string> out;
  take(key, false, [&out](const jsonio::Value& v) { return jsonio::read(v, out); });
  return out;
}

std::optional<std::uint32_t> ArgReader::optional_u32(std::string_view key) {
  std::optional<std::uint32_t> out;
  take(key, false, [&out](const jsonio::Value& v) -> jsonio::Status {
    if (v.is_null()) return {};
    std::uint32_t n = 0;
    if (auto st = jsonio::read(v, n); !st) return st;
    out = n;
    return {};
  });
  return out;
}

}  // namespace shell
