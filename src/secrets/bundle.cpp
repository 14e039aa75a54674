/*
 * Turns the vault's records into JSON and back, one layer per record: the map calls the bundle
 * converter, which calls the one for OAuth credentials. Each reader fills a local object and moves
 * it into `out` as its last step, so a failed read leaves the caller's object as it was. An error
 * in an inner record is passed up unchanged and ends the outer read too.
 */
#include "secrets/bundle.hpp"

namespace secrets {
namespace {

// A JSON object of texts. Of a name given twice the last value wins.
jsonio::Status read_text_map(const jsonio::Value& v, std::map<std::string, std::string>& out) {
  if (v.type() != jsonio::Type::Object) return rt::err(jsonio::invalid_type(v, "a map"));
  std::map<std::string, std::string> m;
  for (const auto& [name, value] : v.members()) {
    if (value.type() != jsonio::Type::String) return rt::err(jsonio::invalid_type(value, "a string"));
    m[name] = value.as_string();
  }
  out = std::move(m);
  return {};
}

}  // namespace

jsonio::ordered_json to_json(const OAuthCreds& c) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["client_id"] = c.client_id;
  o["token_response"] = jsonio::to_ordered_json(c.token_response);
  return o;
}

jsonio::ordered_json to_json(const SecretBundle& b) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  // Tests presence, not content: a token set to "" is still written, while an unset one leaves no
  // key.
  if (b.bearer_token) o["bearer_token"] = *b.bearer_token;
  if (!b.headers.empty()) o["headers"] = jsonio::text_map(b.headers);
  if (!b.env.empty()) o["env"] = jsonio::text_map(b.env);
  if (b.oauth) o["oauth"] = to_json(*b.oauth);
  return o;
}

jsonio::ordered_json to_json(const SecretMap& m) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  // An id whose bundle is empty is still written, as {}.
  for (const auto& [id, bundle] : m) o[id] = to_json(bundle);
  return o;
}

jsonio::Status read(const jsonio::Value& v, OAuthCreds& out) {
  OAuthCreds c;
  jsonio::StructReader r("struct OAuthCreds");
  r.required("client_id", c.client_id)
      .custom(
          "token_response",
          [&c](const jsonio::Value& x) -> jsonio::Status {
            // Takes a value of whatever kind, with no check of its shape.
            c.token_response = jsonio::to_json(x);
            return {};
          },
          true);
  if (auto s = r.read_object(v); !s) return s;
  out = std::move(c);
  return {};
}

jsonio::Status read(const jsonio::Value& v, SecretBundle& out) {
  SecretBundle b;
  jsonio::StructReader r("struct SecretBundle");
  r.field("bearer_token", b.bearer_token)
      .custom("headers", [&b](const jsonio::Value& x) { return read_text_map(x, b.headers); }, false)
      .custom("env", [&b](const jsonio::Value& x) { return read_text_map(x, b.env); }, false)
      .custom(
          "oauth",
          [&b](const jsonio::Value& x) -> jsonio::Status {
            // Null counts as no credentials. read_text_map makes no such exception for headers and
            // env.
            if (x.is_null()) {
              b.oauth.reset();
              return {};
            }
            OAuthCreds c;
            if (auto s = read(x, c); !s) return s;
            b.oauth = std::move(c);
            return {};
          },
          false);
  if (auto s = r.read_object(v); !s) return s;
  out = std::move(b);
  return {};
}

jsonio::Status read(const jsonio::Value& v, SecretMap& out) {
  if (v.type() != jsonio::Type::Object) return rt::err(jsonio::invalid_type(v, "a map"));
  SecretMap m;
  for (const auto& [id, bundle] : v.members()) {
    SecretBundle b;
    // One bad bundle fails the whole map, and SecretsStore::load_map then sets the vault file
    // aside.
    if (auto s = read(bundle, b); !s) return s;
    // Replaces, never merges: a repeated id keeps only its later bundle.
    m[id] = std::move(b);
  }
  out = std::move(m);
  return {};
}

}  // namespace secrets
