#pragma once
// The secret values of one server as the server dialog sends and receives them. OAuth
// credentials never travel here: the dialog names a finished sign-in by its flow id.

#include <map>
#include <optional>
#include <string>

#include "jsonio/read.hpp"
#include "jsonio/write.hpp"

namespace secrets {

struct SecretsInput {
  std::optional<std::string> bearer_token;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> env;
  std::optional<std::string> oauth_flow_id;
  bool operator==(const SecretsInput&) const = default;
};

// All four keys, in the order "bearerToken", "headers", "env", "oauthFlowId".
jsonio::ordered_json to_json(const SecretsInput& s);

// An object, or an array of one to four values by position. Messages name the field and
// the kind of value found, never the value.
jsonio::Status read(const jsonio::Value& v, SecretsInput& out);

}  // namespace secrets
