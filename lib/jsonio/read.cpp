/*
 * Turns parsed document values into C++ fields and builds the error texts for values that do not
 * fit. A scalar reader checks the type first and writes its output only on success; a failure
 * carries the value's end position, which display() appends as line and column. A StructReader is
 * filled with keyed slots first, then read_object() lists an object's members and read_members()
 * matches them against the slots. Reading stops at the first error, so fields filled before it
 * keep their new values.
 */
#include "jsonio/read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace jsonio {

// Works byte by byte. Bytes from 0x80 up are copied unchanged, so non-ASCII text stays readable in
// the message.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
  // the `c < 0x20` test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// A double as Rust displays it in messages: the shortest digits that read back to the
// same value, written out without an exponent, and ".0" on whole numbers.
std::string float_text(double d) {
  // NaN and infinity leave here because their text has no exponent, which the parsing below relies
  // on.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back exactly. The
  // scientific form puts one digit before the point, so the exponent alone tells where the point
  // belongs.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, ec == std::errc() ? p : buf);
  std::string out;
  // The sign is set aside so that `digits` holds digits only; negative zero still comes out as
  // "-0.0".
  if (!sci.empty() && sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp = std::stoi(sci.substr(e + 1));
  int point = exp + 1;  // digits before the decimal point
  // The point falls before all digits: 0.015 is "1.5e-02", so digits are "15" and point is -1,
  // giving "0." + "0" + "15".
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // The point falls at or after the last digit: 1500 is "1.5e+03", so digits are "15" and point
    // is 4; two zeros and ".0" give "1500.0".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // The point falls inside the digits: 12.5 is "1.25e+01", so "125" is split after two digits.
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Shared by the three unsigned overloads. `out` is assigned only in the branch that succeeds, and
// `expected` is the type name shown in the message.
template <class U>
Status read_unsigned(const Value& v, U& out, std::string_view expected) {
  if (v.type() != Type::Number) return rt::err(invalid_type(v, expected));
  const Number& n = v.as_number();
  switch (n.kind) {
    case NumberKind::Unsigned:
      // Compared before the cast, which would otherwise wrap: 70000 read as 16 bits would silently
      // become 4464.
      if (n.u > std::numeric_limits<U>::max()) return rt::err(invalid_value(v, expected));
      out = static_cast<U>(n.u);
      return {};
    case NumberKind::Negative:
      return rt::err(invalid_value(v, expected));
    case NumberKind::Float:
      // A number of Float kind is refused even when it is whole, so 5.0 does not read as 5.
      return rt::err(invalid_type(v, expected));
  }
  return rt::err(invalid_type(v, expected));
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::String: return "string " + debug_quote(v.as_string());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
    case Type::Number: {
      const Number& n = v.as_number();
      if (n.kind == NumberKind::Unsigned) return "integer `" + std::to_string(n.u) + "`";
      if (n.kind == NumberKind::Negative) return "integer `" + std::to_string(n.i) + "`";
      return "floating point `" + float_text(n.f) + "`";
    }
  }
  // The switch handles every Type, so only a value outside the enum gets here.
  return "value";
}

std::string kind_name(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    case Type::String: return "string";
    case Type::Array: return "sequence";
    case Type::Object: return "map";
    case Type::Number: return v.as_number().kind == NumberKind::Float ? "floating point" : "integer";
  }
  return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return {"invalid type: " + describe(v) + ", expected " + std::string(expected), v.end()};
}

Error invalid_value(const Value& v, std::string_view expected) {
  return {"invalid value: " + describe(v) + ", expected " + std::string(expected), v.end()};
}

// `v` must be a string: for other types as_string() is empty and the message would name an empty
// variant. Callers check the type first, as read_variant() does.
Error unknown_variant(const Value& v, std::initializer_list<std::string_view> allowed) {
  std::string msg = "unknown variant `" + v.as_string() + "`, ";
  // Built piece by piece: g++ 12 takes `"text" + std::string` for an overlapping copy.
  auto quoted = [](std::string_view s) {
    std::string out = "`";
    out += s;
    out += '`';
    return out;
  };
  const std::string_view* a = allowed.begin();
  switch (allowed.size()) {
    case 0: msg += "there are no variants"; break;
    case 1: msg += "expected " + quoted(a[0]); break;
    case 2: msg += "expected " + quoted(a[0]) + " or " + quoted(a[1]); break;
    default:
      msg += "expected one of ";
      for (std::size_t k = 0; k < allowed.size(); ++k) {
        if (k) msg += ", ";
        msg += quoted(a[k]);
      }
  }
  return {msg, v.end()};
}

Error missing_field(std::string_view key, Pos pos) {
  return {"missing field `" + std::string(key) + "`", pos};
}

Error duplicate_field(std::string_view key, Pos pos) {
  return {"duplicate field `" + std::string(key) + "`", pos};
}

Status read(const Value& v, std::string& out) {
  if (v.type() != Type::String) return rt::err(invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

Status read(const Value& v, bool& out) {
  if (v.type() != Type::Bool) return rt::err(invalid_type(v, "a boolean"));
  out = v.as_bool();
  return {};
}

Status read(const Value& v, std::uint16_t& out) { return read_unsigned(v, out, "u16"); }
Status read(const Value& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
Status read(const Value& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }

// A null clears the old content. Text goes through a local string, so a value of the wrong type
// leaves `out` as it was.
Status read(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto st = read(v, s); !st) return st;
  out = std::move(s);
  return {};
}

// Slots keep the order of these calls, which decides which missing key is reported first. The key
// is held as a view, so its text must outlive the reader. Keys must differ, because lookup stops
// at the first match.
StructReader& StructReader::custom(std::string_view key, FieldFn fn, bool required) {
  slots_.push_back(Slot{key, std::move(fn), required});
  return *this;
}

Status StructReader::read_object(const Value& v) const {
  if (v.type() != Type::Object) return rt::err(invalid_type(v, expected_));
  // These pointers refer into `v`. The ones that end up in the keep_rest() list are usable only
  // while `v` is alive and unchanged.
  std::vector<const Member*> members;
  members.reserve(v.members().size());
  for (const Member& m : v.members()) members.push_back(&m);
  return read_members(members, v.end());
}

Status StructReader::read_members(const std::vector<const Member*>& members, Pos end) const {
  std::vector<bool> seen(slots_.size(), false);
  // Drops what an earlier read left behind. The list must not be the same vector as `members`, or
  // this would empty the input before the loop.
  if (rest_) rest_->clear();
  for (const Member* m : members) {
    std::size_t k = 0;
    while (k < slots_.size() && slots_[k].key != m->first) ++k;
    // No slot has this key. The member is kept if a list was given and skipped otherwise; repeats
    // of such a key are not errors here.
    if (k == slots_.size()) {
      if (rest_) rest_->push_back(m);
      continue;
    }
    // Tested before the field function runs, so a repeated key is reported as a duplicate even if
    // its second value also has the wrong type, and the first value is not overwritten.
    if (seen[k]) return rt::err(duplicate_field(m->first, m->second.end()));
    seen[k] = true;
    if (auto s = slots_[k].fn(m->second); !s) return s;
  }
  // Runs after all members, so a bad value is reported ahead of a missing key. A key given as null
  // counts as seen; whether null is acceptable is up to its field function.
  for (std::size_t k = 0; k < slots_.size(); ++k)
    if (slots_[k].required && !seen[k]) return rt::err(missing_field(slots_[k].key, end));
  return {};
}

// Matching is exact, including case, and the returned index follows the order of `values`, so
// reordering that list changes what callers get.
rt::Result<std::size_t, Error> read_variant(const Value& v, std::initializer_list<std::string_view> values) {
  if (v.type() != Type::String) return rt::err(invalid_type(v, "variant identifier"));
  std::size_t k = 0;
  for (std::string_view s : values) {
    if (s == v.as_string()) return k;
    ++k;
  }
  return rt::err(unknown_variant(v, values));
}

std::string Error::display() const {
  if (!pos) return message;
  return message + " at line " + std::to_string(pos->line) + " column " + std::to_string(pos->column);
}

}  // namespace jsonio
