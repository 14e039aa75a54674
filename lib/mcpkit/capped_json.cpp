#include "mcpkit/capped_json.hpp"

#include <algorithm>
#include <memory>

namespace mcpkit {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps what the writer sends up to one byte past the cap, then only counts the characters.
class CappedSink : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit CappedSink(std::size_t cap) : cap_(cap) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    const std::size_t room = kept.size() <= cap_ ? cap_ + 1 - kept.size() : 0;
    const std::size_t take = std::min(room, length);
    kept.append(s, take);
    for (std::size_t i = take; i < length; ++i) {
      if (!is_continuation(s[i])) ++beyond;
    }
  }

  std::string kept;
  std::uint64_t beyond = 0;

 private:
  std::size_t cap_;
};

}  // namespace

CappedJson capped_pretty_json(const json& value, std::size_t cap) {
  if (value.is_null()) return {"{}", 0};
  auto sink = std::make_shared<CappedSink>(cap);
  try {
    nlohmann::detail::serializer<json> writer(sink, ' ', json::error_handler_t::replace);
    writer.dump(value, true, false, 2);
  } catch (const std::exception&) {
    return {};
  }
  return {std::move(sink->kept), sink->beyond};
}

}  // namespace mcpkit
