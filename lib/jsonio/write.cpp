/*
 * Converts between the parsed document tree and the library's two JSON types, and writes library
 * values as text. convert() walks a parsed tree and recode() a library value; both build the
 * target recursively, and the target's own object type decides the key order.
 */
#include "jsonio/write.hpp"

namespace jsonio {
namespace {

// The library's default handler throws on invalid UTF-8, so each dump call here passes this one.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

template <class J>
J convert(const Value& v) {
  switch (v.type()) {
    case Type::Null: return nullptr;
    case Type::Bool: return v.as_bool();
    case Type::String: return v.as_string();
    case Type::Number: {
      const Number& n = v.as_number();
      // Returning each kind in its own type keeps large integers exact; through a double,
      // 18446744073709551615 would be rounded.
      if (n.kind == NumberKind::Unsigned) return n.u;
      if (n.kind == NumberKind::Negative) return n.i;
      return n.f;
    }
    case Type::Array: {
      J a = J::array();
      for (const Value& item : v.items()) a.push_back(convert<J>(item));
      return a;
    }
    case Type::Object: {
      J o = J::object();
      // Assigning by key lets a later duplicate overwrite the value. In ordered_json the key keeps
      // its first place: a=1, b=2, a=3 becomes a=3, b=2.
      for (const Member& m : v.members()) o[m.first] = convert<J>(m.second);
      return o;
    }
  }
  return nullptr;
}

template <class To, class From>
To recode(const From& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::array: {
      To a = To::array();
      for (const auto& x : j) a.push_back(recode<To>(x));
      return a;
    }
    case nlohmann::json::value_t::object: {
      To o = To::object();
      // Iterators are used because a range loop over an object gives values without their keys.
      for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = recode<To>(it.value());
      return o;
    }
    case nlohmann::json::value_t::string: return j.template get<std::string>();
    case nlohmann::json::value_t::boolean: return j.template get<bool>();
    case nlohmann::json::value_t::number_unsigned: return j.template get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return j.template get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return j.template get<double>();
    // Binary and discarded values become null, so they do not survive a conversion.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::null: return nullptr;
  }
  return nullptr;
}

}  // namespace

// Both branches are spelled as ordered_json because the conditional operator needs a common type.
ordered_json text_or_null(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

ordered_json text_map(const std::map<std::string, std::string>& m) {
  ordered_json o = ordered_json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

ordered_json to_ordered_json(const json& j) { return recode<ordered_json>(j); }
json to_json(const ordered_json& j) { return recode<json>(j); }

void append_json_string(std::string& out, std::string_view s) {
  out += json(std::string(s)).dump(-1, ' ', false, kReplace);
}

std::string dump_compact(const ordered_json& j) { return j.dump(-1, ' ', false, kReplace); }
std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, kReplace); }
std::string dump_pretty(const ordered_json& j) { return j.dump(2, ' ', false, kReplace); }
std::string dump_pretty(const json& j) { return j.dump(2, ' ', false, kReplace); }

json to_json(const Value& v) { return convert<json>(v); }
ordered_json to_ordered_json(const Value& v) { return convert<ordered_json>(v); }

}  // namespace jsonio
