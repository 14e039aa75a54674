#pragma once
// What the vault keeps for one id: a server's secret values, or under "__proxy__" the
// proxy's own bearer token.

#include <map>
#include <optional>
#include <string>

#include "jsonio/read.hpp"
#include "jsonio/write.hpp"

namespace secrets {

// The id under which the proxy keeps its bearer token.
inline constexpr const char* kProxyId = "__proxy__";

// The credentials of a finished OAuth sign-in: the client id and the token endpoint's
// response, kept verbatim.
struct OAuthCreds {
  std::string client_id;
  jsonio::json token_response;
  bool operator==(const OAuthCreds&) const = default;
};

struct SecretBundle {
  std::optional<std::string> bearer_token;
  std::map<std::string, std::string> headers;  // byte order of names
  std::map<std::string, std::string> env;
  std::optional<OAuthCreds> oauth;
  bool operator==(const SecretBundle&) const = default;
};

// Id → bundle: the whole vault document.
using SecretMap = std::map<std::string, SecretBundle>;

// Empty parts are left out; an empty bundle is {}.
jsonio::ordered_json to_json(const OAuthCreds& c);
jsonio::ordered_json to_json(const SecretBundle& b);
jsonio::ordered_json to_json(const SecretMap& m);

jsonio::Status read(const jsonio::Value& v, OAuthCreds& out);
jsonio::Status read(const jsonio::Value& v, SecretBundle& out);
jsonio::Status read(const jsonio::Value& v, SecretMap& out);

}  // namespace secrets
