#pragma once
// Typed readers over the strict document tree, with serde-style messages:
//   "invalid type: string \"x\", expected u16", "invalid value: integer `70000`, expected u16",
//   "missing field `id`", "duplicate field `id`", "unknown variant `x`, expected `a` or `b`".
// Records compose these: StructReader reads an object's members in document order,
// rejects a known key given twice, skips unknown keys and reports missing required keys
// at the end, in declaration order.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"
#include "rt/result.hpp"

namespace jsonio {

using Status = rt::Result<void, Error>;

// How a value is named in messages: `string "x"`, "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);
// The same without the value itself ("string", "integer", "map", ...), for readers of
// secret values whose messages must never show them.
std::string kind_name(const Value& v);
// Rust's Debug form of a text: quoted, with backslash escapes for quotes, backslashes
// and control characters.
std::string debug_quote(std::string_view s);

Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
Error unknown_variant(const Value& v, std::initializer_list<std::string_view> allowed);
Error missing_field(std::string_view key, Pos pos);
Error duplicate_field(std::string_view key, Pos pos);

Status read(const Value& v, std::string& out);
Status read(const Value& v, bool& out);
Status read(const Value& v, std::uint16_t& out);
Status read(const Value& v, std::uint32_t& out);
Status read(const Value& v, std::uint64_t& out);
// null reads as absent.
Status read(const Value& v, std::optional<std::string>& out);

template <class T>
Status read(const Value& v, std::vector<T>& out) {
  if (v.type() != Type::Array) return rt::err(invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.items().size());
  for (const Value& item : v.items()) {
    T x{};
    if (auto s = read(item, x); !s) return s;
    items.push_back(std::move(x));
  }
  out = std::move(items);
  return {};
}

// Reads one record from an object, or from the members left over by an enclosing
// record (the flattened variant of a tagged union).
class StructReader {
 public:
  using FieldFn = std::function<Status(const Value&)>;

  explicit StructReader(std::string_view expected) : expected_(expected) {}

  // A key read with the matching `read` overload into `out`.
  template <class T>
  StructReader& field(std::string_view key, T& out, bool required = false) {
    return custom(key, [&out](const Value& v) { return read(v, out); }, required);
  }
  template <class T>
  StructReader& required(std::string_view key, T& out) {
    return field(key, out, true);
  }
  StructReader& custom(std::string_view key, FieldFn fn, bool required);

  // Members whose key no field claims are kept here, in document order.
  StructReader& keep_rest(std::vector<const Member*>* rest) {
    rest_ = rest;
    return *this;
  }

  Status read_object(const Value& v) const;
  // `end` is where the enclosing object ends, for the missing-field message.
  Status read_members(const std::vector<const Member*>& members, Pos end) const;

 private:
  struct Slot {
    std::string_view key;
    FieldFn fn;
    bool required;
  };
  std::string_view expected_;
  std::vector<Slot> slots_;
  std::vector<const Member*>* rest_ = nullptr;
};

// Reads an enum written as one of a fixed list of strings; `values[i]` selects index i.
rt::Result<std::size_t, Error> read_variant(const Value& v, std::initializer_list<std::string_view> values);

}  // namespace jsonio
