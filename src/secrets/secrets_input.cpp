/*
 * Converts one server's secret values to JSON and back. Reading takes an object by key or an array
 * by position, and both forms go through read_field, so the same type checks and messages apply.
 * The values gather in a local record that replaces `out` only once all of them were accepted.
 */
#include "secrets/secrets_input.hpp"

namespace secrets {
namespace {

constexpr const char* kRecord = "struct SecretsInput";
// The order matters: an index here is also the array position and the case number in read_field.
// to_json spells the same keys itself, so a renamed key must change in both places.
constexpr const char* kFields[] = {"bearerToken", "headers", "env", "oauthFlowId"};

// An error that says where and what kind, without the value.
jsonio::Error invalid(const jsonio::Value& v, std::string_view field, std::string_view expected) {
  return {"invalid type: " + jsonio::kind_name(v) + ", expected " + std::string(expected) + " in field `" +
              std::string(field) + "`",
          v.end()};
}

jsonio::Status read_optional_text(const jsonio::Value& v, std::string_view field, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (v.type() != jsonio::Type::String) return rt::err(invalid(v, field, "a string"));
  out = v.as_string();
  return {};
}

jsonio::Status read_text_map(const jsonio::Value& v, std::string_view field, std::map<std::string, std::string>& out) {
  if (v.type() != jsonio::Type::Object) return rt::err(invalid(v, field, "a map"));
  std::map<std::string, std::string> m;
  for (const auto& [name, value] : v.members()) {
    // The message names the map, such as `headers`, not the entry inside it.
    if (value.type() != jsonio::Type::String) return rt::err(invalid(value, field, "a string"));
    m[name] = value.as_string();
  }
  out = std::move(m);
  return {};
}

jsonio::Status read_field(std::size_t index, const jsonio::Value& v, SecretsInput& s) {
  switch (index) {
    case 0: return read_optional_text(v, kFields[0], s.bearer_token);
    case 1: return read_text_map(v, kFields[1], s.headers);
    case 2: return read_text_map(v, kFields[2], s.env);
    // Stands for index 3. Both callers keep the index below 4.
    default: return read_optional_text(v, kFields[3], s.oauth_flow_id);
  }
}

}  // namespace

jsonio::ordered_json to_json(const SecretsInput& s) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["bearerToken"] = jsonio::text_or_null(s.bearer_token);
  o["headers"] = jsonio::text_map(s.headers);
  o["env"] = jsonio::text_map(s.env);
  o["oauthFlowId"] = jsonio::text_or_null(s.oauth_flow_id);
  return o;
}

jsonio::Status read(const jsonio::Value& v, SecretsInput& out) {
  SecretsInput s;
  if (v.type() == jsonio::Type::Array) {
    const auto& items = v.items();
    // One to four values are accepted, and the rest keep their defaults: ["t", {"A": "1"}] sets
    // the token and one header. [null, null] fails at the second value, as a map may not be null.
    if (items.empty())
      return rt::err(jsonio::Error{"invalid length 0, expected struct SecretsInput with 4 elements", v.end()});
    if (items.size() > 4)
      return rt::err(jsonio::Error{"invalid length " + std::to_string(items.size()) + ", expected fewer elements in array",
                                   v.end()});
    for (std::size_t k = 0; k < items.size(); ++k)
      if (auto st = read_field(k, items[k], s); !st) return st;
    out = std::move(s);
    return {};
  }
  if (v.type() != jsonio::Type::Object)
    return rt::err(jsonio::Error{"invalid type: " + jsonio::kind_name(v) + ", expected " + kRecord, v.end()});
  jsonio::StructReader r(kRecord);
  // `k` is captured by value because the callbacks run in read_object, after the loop variable is
  // gone.
  for (std::size_t k = 0; k < 4; ++k)
    r.custom(kFields[k], [k, &s](const jsonio::Value& x) { return read_field(k, x, s); }, false);
  if (auto st = r.read_object(v); !st) return st;
  out = std::move(s);
  return {};
}

}  // namespace secrets
