#pragma once
// The OAuth side of one MCP server, as the MCP authorization rules (2025-11-25) lay it
// out: discover the authorization server from the MCP server, register a public client,
// send the user to the authorization endpoint with PKCE (S256), state and the resource
// indicator, exchange the code the browser brings back, and refresh the tokens later.
// Stored credentials can be put back into the authorized form without a new sign-in.
//
// An Authorizer is used by one coroutine at a time and must stay where it is while one of
// its coroutines runs. Every request it makes is bounded by Options::request_timeout.
// No text it returns holds a code, token, verifier or client secret.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "oauth2/metadata.hpp"
#include "oauth2/token.hpp"
#include "rt/result.hpp"

namespace oauth2 {

struct Options {
  // The longest one request may take, from sending to the end of the answer's body.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
};

// What a caller keeps between runs: the registered client and the token endpoint's
// answer as it came (keys in byte order).
struct Credentials {
  std::string client_id;
  std::optional<nlohmann::json> token_response;
};

// What discovery found out about the server.
struct Discovery {
  std::string resource;                      // canonical_resource() of the server URL
  std::optional<std::string> challenge_scope;  // the 401 challenge's scope, if it had one
  http::Url resource_metadata_url;           // where the metadata was found
  ResourceMetadata resource_metadata;
  http::Url server_metadata_url;
  ServerMetadata server_metadata;
};

class Authorizer {
 public:
  // The server URL must be an absolute http or https address; the texts are the URL
  // parser's. Nothing is contacted yet.
  static rt::Result<Authorizer, std::string> create(std::shared_ptr<http::Client> client, std::string_view server_url,
                                                    Options options = {});

  // Finds the authorization server: an unauthenticated initialize POST to the MCP URL for
  // its 401 challenge, the protected-resource metadata (the challenge's resource_metadata,
  // else the well-known addresses in order) whose resource must cover the server, then
  // the metadata of its first authorization server (whatever issuer it names: a tenant
  // at a path may report its bare host). A session the probe's initialize opened is
  // ended. Runs again when called again.
  boost::asio::awaitable<rt::Result<void, std::string>> discover();

  // Discovers (unless done), refuses an authorization server without S256 PKCE or a
  // registration endpoint, or with an authorization, token or registration endpoint that
  // is not is_secure_endpoint() ("the token endpoint is not an https address"), all before
  // anything is sent to them; then registers a public client under `client_name` with
  // `redirect_uri`, and prepares the authorization URL with a fresh verifier and state.
  // The scope is `scope` when given, else chosen by select_scope(). Returns the URL.
  boost::asio::awaitable<rt::Result<std::string, std::string>> start_authorization(
      std::string redirect_uri, std::string client_name, std::optional<std::string> scope = std::nullopt);

  // The URL prepared by start_authorization(), until a callback succeeded.
  std::optional<std::string> authorization_url() const;

  // The browser's return: `state` must be the one issued, byte for byte; then the code is
  // exchanged with the verifier, the same redirect URI and the resource. The tokens are
  // kept. A wrong state changes nothing, so the right callback may still come.
  boost::asio::awaitable<rt::Result<void, std::string>> handle_callback(std::string code, std::string state);

  // Puts stored credentials back (after discover(), which the token endpoint comes from).
  // The token response must read as one (TokenResponse::read, whose text is the error).
  rt::Result<void, std::string> restore(Credentials credentials);

  // A refresh-token grant, refused before anything is sent when the token endpoint is not
  // is_secure_endpoint(); the answer replaces the tokens, and when it has no
  // refresh_token the old one stays (RFC 6749 section 6 allows leaving it out). A failure
  // leaves the tokens as they were.
  boost::asio::awaitable<rt::Result<void, std::string>> refresh();

  // The client id and token response so far. Fails before a client is known.
  rt::Result<Credentials, std::string> credentials() const;

  bool authorized() const { return tokens_.has_value(); }
  // For "Authorization: Bearer {}" on every MCP request.
  std::optional<std::string> access_token() const;
  const Discovery* discovery() const { return discovery_ ? &*discovery_ : nullptr; }
  const http::Url& server_url() const { return server_; }

 private:
  struct Pending {
    std::string redirect_uri;
    std::string verifier;
    std::string state;
    std::string url;
  };

  Authorizer(std::shared_ptr<http::Client> client, http::Url server, Options options)
      : client_(std::move(client)), server_(std::move(server)), options_(options) {}

  boost::asio::awaitable<rt::Result<void, std::string>> register_client(std::string redirect_uri,
                                                                        std::string client_name);
  boost::asio::awaitable<rt::Result<TokenResponse, std::string>> token_request(std::string form);

  std::shared_ptr<http::Client> client_;
  http::Url server_;
  Options options_;
  std::optional<Discovery> discovery_;
  std::string client_id_;
  std::optional<Pending> pending_;
  std::optional<TokenResponse> tokens_;
};

}  // namespace oauth2
