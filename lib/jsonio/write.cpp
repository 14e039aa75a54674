#include "jsonio/write.hpp"

namespace jsonio {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

template <class J>
J convert(const Value& v) {
  switch (v.type()) {
    case Type::Null: return nullptr;
    case Type::Bool: return v.as_bool();
    case Type::String: return v.as_string();
    case Type::Number: {
      const Number& n = v.as_number();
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
      for (const Member& m : v.members()) o[m.first] = convert<J>(m.second);
      return o;
    }
  }
  return nullptr;
}

}  // namespace

std::string dump_compact(const ordered_json& j) { return j.dump(-1, ' ', false, kReplace); }
std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, kReplace); }
std::string dump_pretty(const ordered_json& j) { return j.dump(2, ' ', false, kReplace); }
std::string dump_pretty(const json& j) { return j.dump(2, ' ', false, kReplace); }

json to_json(const Value& v) { return convert<json>(v); }
ordered_json to_ordered_json(const Value& v) { return convert<ordered_json>(v); }

}  // namespace jsonio
