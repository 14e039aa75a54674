#pragma once
// Token endpoint answers: the success document (RFC 6749 section 5.1) and the error
// document shared by the token and registration endpoints (section 5.2, RFC 7591 3.2.2).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rt/result.hpp"

namespace oauth2 {

// A token response that has been read: access_token and token_type are texts, and
// expires_in (a whole number of seconds), refresh_token and scope are of their kinds when
// present (null counts as absent). Every other field the endpoint sent is kept as it is.
class TokenResponse {
 public:
  // Texts: "token response is not a JSON object", "missing field access_token",
  // "field expires_in is not a whole number of seconds", ...
  static rt::Result<TokenResponse, std::string> read(nlohmann::json doc);

  const std::string& access_token() const { return access_token_; }
  const std::string& token_type() const { return token_type_; }
  const std::optional<std::string>& refresh_token() const { return refresh_token_; }
  std::optional<std::uint64_t> expires_in() const { return expires_in_; }
  const std::optional<std::string>& scope() const { return scope_; }

  // The whole document, keys in byte order.
  const nlohmann::json& document() const { return doc_; }

 private:
  nlohmann::json doc_;
  std::string access_token_;
  std::string token_type_;
  std::optional<std::string> refresh_token_;
  std::optional<std::uint64_t> expires_in_;
  std::optional<std::string> scope_;
};

// What an endpoint's failed answer says, for the user: "invalid_grant: {description}" from
// an RFC 6749 error document (the description only when it has one), else "HTTP status
// {status}". Outside text is cut short and has its control characters blanked.
std::string endpoint_error_text(unsigned status, std::string_view body);

// `text` from a peer, fit to show: control characters blanked, at most `limit` bytes,
// cut at a character boundary.
std::string display_text(std::string_view text, std::size_t limit = 300);

}  // namespace oauth2
