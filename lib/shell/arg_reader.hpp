#pragma once
// Reading one command's arguments from the page's argument object (the application's
// commands and the shell's own), by key, in the order
// the command declares them. The first argument that cannot be read decides the call's
// error text; later reads do not look at the object and give empty values, so a second
// bad argument never changes the text and the body is not run.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "jsonio/read.hpp"
#include "jsonio/value.hpp"

namespace shell {

class ArgReader {
 public:
  // `args` is kept by reference and must outlive the reader.
  ArgReader(std::string_view command, const jsonio::Value& args) : command_(command), args_(args) {}

  // Required: an absent key or null is refused.
  std::string text(std::string_view key);
  std::uint64_t u64(std::string_view key);
  // Optional: an absent key or null is the empty value.
  std::optional<std::string> optional_text(std::string_view key);
  std::optional<std::uint32_t> optional_u32(std::string_view key);
  // A record in its stored JSON form, read by its `read(const Value&, T&)` overload.
  template <class T>
  T record(std::string_view key) {
    T out{};
    take(key, true, [&out](const jsonio::Value& v) { return read(v, out); });
    return out;
  }

  explicit operator bool() const { return !failure_; }
  // "invalid args `{key}` for command `{command}`: {reason}" of the first failed read.
  const std::string& failure() const { return *failure_; }

 private:
  using ReadFn = std::function<jsonio::Status(const jsonio::Value&)>;
  // An absent key of an optional argument leaves the value as it is.
  void take(std::string_view key, bool required, const ReadFn& read_value);
  void fail(std::string_view key, const std::string& reason);

  std::string command_;
  const jsonio::Value& args_;
  std::optional<std::string> failure_;
};

}  // namespace shell
