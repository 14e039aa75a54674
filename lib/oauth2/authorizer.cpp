#include "oauth2/authorizer.hpp"

#include <algorithm>

#include "oauth2/challenge.hpp"
#include "oauth2/fetch.hpp"
#include "oauth2/form.hpp"
#include "oauth2/pkce.hpp"

namespace oauth2 {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

namespace {

using Done = rt::Result<void, std::string>;

// The code, the verifier and the refresh token go to the token endpoint, the client's
// registration to the registration endpoint and the user to the authorization endpoint:
// none of them over a network in clear text.
Done secure(const char* endpoint, const http::Url& url) {
  if (is_secure_endpoint(url)) return {};
  return rt::err(std::string("the ") + endpoint + " endpoint is not an https address");
}

Done secure_endpoints(const ServerMetadata& server) {
  const std::pair<const char*, const http::Url*> endpoints[] = {
      {"authorization", &server.authorization_endpoint},
      {"token", &server.token_endpoint},
      {"registration", server.registration_endpoint ? &*server.registration_endpoint : nullptr},
  };
  for (const auto& [name, url] : endpoints) {
    if (!url) continue;
    Done safe = secure(name, *url);
    if (!safe) return safe;
  }
  return {};
}

constexpr const char* kProtocolVersion = "2025-11-25";

std::string join(const std::vector<http::Url>& urls) {
  std::string out;
  for (const http::Url& u : urls) out += (out.empty() ? "" : ", ") + u.to_string();
  return out;
}

// The body of a successful answer as JSON, or nothing when it is not JSON.
std::optional<json> json_body(const Answer& a) { return json_of_body(a.body); }

// The longest the end of the probe's session may hold discovery up.
constexpr std::chrono::milliseconds kSessionEndLimit{2000};

// Ends the session a server opened for the probe: one that needs no sign-in answers the
// initialize like any other. Its outcome does not matter, so a server that never answers
// it costs at most kSessionEndLimit, not a whole request's limit.
awaitable<void> end_probe_session(std::shared_ptr<http::Client> client, http::Url server, std::string session_id,
                                  std::chrono::milliseconds request_limit) {
  const std::chrono::milliseconds limit = std::min(request_limit, kSessionEndLimit);
  http::Request req;
  req.method = "DELETE";
  req.url = std::move(server);
  req.headers.push_back({"Accept", "application/json, text/event-stream"});
  req.headers.push_back({"Mcp-Session-Id", std::move(session_id)});
  // No MCP-Protocol-Version: the version the server chose is in the body, which is not
  // read; a server that did not take ours would refuse the DELETE for naming it, while
  // without the header it assumes a version of its own.
  auto ended = co_await fetch(std::move(client), std::move(req), limit, false);
  (void)ended;
}

// The challenge of the MCP server's refusal of an unauthenticated initialize. A server
// that does not refuse has no challenge; discovery then goes by the well-known addresses.
awaitable<rt::Result<std::optional<Challenge>, std::string>> probe(std::shared_ptr<http::Client> client,
                                                                   http::Url server, std::chrono::milliseconds limit) {
  json init = {{"jsonrpc", "2.0"},
               {"id", 0},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", kProtocolVersion},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "oauth2-discovery"}, {"version", "1"}}}}}};
  http::Request req;
  req.method = "POST";
  req.url = server;
  req.headers.push_back({"Accept", "application/json, text/event-stream"});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = init.dump();
  // The body of an answer that is not a refusal may be an endless event stream.
  auto answer = co_await fetch(client, std::move(req), limit, false);
  if (!answer) co_return rt::err("could not reach the MCP server: " + answer.error());
  std::optional<std::string> session_id = http::find_header(answer->headers, "Mcp-Session-Id");
  if (session_id && http::check_header_value(*session_id))
    co_await end_probe_session(std::move(client), std::move(server), std::move(*session_id), limit);
  if (answer->status != 401) co_return std::optional<Challenge>();
  co_return bearer_challenge(answer->headers);
}

struct Found {
  http::Url url;
  json doc;
};

// The first of `urls` that answers 200 with JSON. Any other status moves on to the next;
// a failed exchange (unreachable, timed out) ends the search.
awaitable<rt::Result<Found, std::string>> first_document(std::shared_ptr<http::Client> client,
                                                         std::vector<http::Url> urls, std::string what,
                                                         std::chrono::milliseconds limit) {
  for (const http::Url& url : urls) {
    http::Request req;
    req.url = url;
    req.headers.push_back({"Accept", "application/json"});
    req.headers.push_back({"MCP-Protocol-Version", kProtocolVersion});
    auto answer = co_await fetch(client, std::move(req), limit);
    if (!answer) co_return rt::err(what + " from " + url.to_string() + ": " + answer.error());
    if (answer->status != 200) continue;
    auto doc = json_body(*answer);
    if (!doc) co_return rt::err(what + " at " + url.to_string() + " is not JSON");
    co_return Found{url, std::move(*doc)};
  }
  co_return rt::err("no " + what + " found (tried " + join(urls) + ")");
}

}  // namespace

rt::Result<Authorizer, std::string> Authorizer::create(std::shared_ptr<http::Client> client,
                                                       std::string_view server_url, Options options) {
  auto url = http::Url::parse(server_url);
  if (!url) return rt::err(std::move(url).error());
  return Authorizer(std::move(client), std::move(*url), options);
}

awaitable<Done> Authorizer::discover() {
  const auto limit = options_.request_timeout;
  auto challenged = co_await probe(client_, server_, limit);
  if (!challenged) co_return rt::err(std::move(challenged).error());
  std::optional<Challenge> challenge = std::move(*challenged);

  std::vector<http::Url> candidates;
  std::optional<std::string> named = challenge ? challenge->param("resource_metadata") : std::nullopt;
  if (named) {
    auto url = server_.resolve(*named);
    if (!url) co_return rt::err("resource_metadata in the challenge is not a usable address: " + url.error());
    candidates.push_back(std::move(*url));
  } else {
    candidates = resource_metadata_urls(server_);
  }
  auto resource_doc = co_await first_document(client_, std::move(candidates), "protected resource metadata", limit);
  if (!resource_doc) co_return rt::err(std::move(resource_doc).error());
  auto resource = read_resource_metadata(resource_doc->doc);
  if (!resource) co_return rt::err("protected resource metadata: " + resource.error());
  if (!resource_matches(server_, resource->resource))
    co_return rt::err("protected resource metadata is for " + display_text(resource->resource) + ", not " +
                      canonical_resource(server_));

  // RFC 9728 leaves the choice among several servers to the client; the first is the
  // one the resource names as its main one in practice.
  const std::string issuer = resource->authorization_servers.front();
  auto issuer_url = http::Url::parse(issuer);
  if (!issuer_url)
    co_return rt::err("authorization server " + display_text(issuer) + " is not a usable address: " +
                      issuer_url.error());
  auto server_doc =
      co_await first_document(client_, server_metadata_urls(*issuer_url), "authorization server metadata", limit);
  if (!server_doc) co_return rt::err(std::move(server_doc).error());
  auto server = read_server_metadata(server_doc->doc);
  if (!server) co_return rt::err("authorization server metadata: " + server.error());

  Discovery d{canonical_resource(server_),
              challenge ? challenge->param("scope") : std::nullopt,
              std::move(resource_doc->url),
              std::move(*resource),
              std::move(server_doc->url),
              std::move(*server)};
  discovery_ = std::move(d);
  co_return Done();
}

awaitable<rt::Result<std::string, std::string>> Authorizer::start_authorization(std::string redirect_uri,
                                                                                 std::string client_name,
                                                                                 std::optional<std::string> scope) {
  if (!discovery_) {
    auto found = co_await discover();
    if (!found) co_return rt::err(std::move(found).error());
  }
  const ServerMetadata& server = discovery_->server_metadata;
  const auto& methods = server.code_challenge_methods_supported;
  // Without S256 the code could be redeemed by whoever intercepts it.
  if (!methods || std::find(methods->begin(), methods->end(), "S256") == methods->end())
    co_return rt::err(std::string("authorization server does not support PKCE with S256"));
  if (!server.registration_endpoint)
    co_return rt::err(std::string("authorization server offers no client registration (no registration_endpoint)"));
  // Before the registration: nothing goes to a server whose sign-in could not be used.
  Done safe = secure_endpoints(server);
  if (!safe) co_return rt::err(std::move(safe).error());

  auto registered = co_await register_client(redirect_uri, std::move(client_name));
  if (!registered) co_return rt::err(std::move(registered).error());

  if (!scope) scope = select_scope(discovery_->challenge_scope, discovery_->resource_metadata.scopes_supported);
  Pkce pkce = make_pkce();
  std::string state = random_token(32);
  FormFields query{{"response_type", "code"}, {"client_id", client_id_}, {"redirect_uri", redirect_uri}};
  if (scope) query.emplace_back("scope", *scope);
  query.emplace_back("state", state);
  query.emplace_back("code_challenge", pkce.challenge);
  query.emplace_back("code_challenge_method", "S256");
  query.emplace_back("resource", discovery_->resource);
  std::string url = server.authorization_endpoint.to_string();
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += form_encode(query);

  // A new client: tokens of an earlier one are not its own.
  tokens_.reset();
  pending_ = Pending{std::move(redirect_uri), std::move(pkce.verifier), std::move(state), url};
  co_return url;
}

awaitable<Done> Authorizer::register_client(std::string redirect_uri, std::string client_name) {
  // A public client: a desktop program cannot keep a secret, PKCE stands in for one.
  json doc = {{"client_name", std::move(client_name)},
              {"redirect_uris", json::array({std::move(redirect_uri)})},
              {"grant_types", json::array({"authorization_code", "refresh_token"})},
              {"response_types", json::array({"code"})},
              {"token_endpoint_auth_method", "none"}};
  http::Request req;
  req.method = "POST";
  req.url = *discovery_->server_metadata.registration_endpoint;
  req.headers.push_back({"Content-Type", "application/json"});
  req.headers.push_back({"Accept", "application/json"});
  req.body = doc.dump();
  auto answer = co_await fetch(client_, std::move(req), options_.request_timeout);
  if (!answer) co_return rt::err("client registration failed: " + answer.error());
  if (answer->status != 200 && answer->status != 201)
    co_return rt::err("client registration failed: " + endpoint_error_text(answer->status, answer->body));
  auto body = json_body(*answer);
  if (!body || !body->is_object() || !body->contains("client_id") || !(*body)["client_id"].is_string() ||
      (*body)["client_id"].get<std::string>().empty())
    co_return rt::err(std::string("client registration failed: the answer has no client_id"));
  client_id_ = (*body)["client_id"].get<std::string>();
  co_return Done();
}

std::optional<std::string> Authorizer::authorization_url() const {
  if (!pending_) return std::nullopt;
  return pending_->url;
}

awaitable<Done> Authorizer::handle_callback(std::string code, std::string state) {
  if (!pending_) co_return rt::err(std::string("no authorization is in progress"));
  if (state != pending_->state)
    co_return rt::err(std::string("state mismatch: the callback does not belong to this authorization"));
  if (code.empty()) co_return rt::err(std::string("the callback has no authorization code"));
  FormFields form{{"grant_type", "authorization_code"},
                  {"code", std::move(code)},
                  {"redirect_uri", pending_->redirect_uri},
                  {"client_id", client_id_},
                  {"code_verifier", pending_->verifier},
                  {"resource", discovery_->resource}};
  auto tokens = co_await token_request(form_encode(form));
  if (!tokens) co_return rt::err(std::move(tokens).error());
  tokens_ = std::move(*tokens);
  pending_.reset();
  co_return Done();
}

rt::Result<void, std::string> Authorizer::restore(Credentials credentials) {
  if (!discovery_) return rt::err(std::string("the authorization server has not been discovered"));
  if (credentials.client_id.empty()) return rt::err(std::string("the client id is empty"));
  if (!credentials.token_response) return rt::err(std::string("there is no token response"));
  auto tokens = TokenResponse::read(std::move(*credentials.token_response));
  if (!tokens) return rt::err(std::move(tokens).error());
  client_id_ = std::move(credentials.client_id);
  tokens_ = std::move(*tokens);
  pending_.reset();
  return {};
}

awaitable<Done> Authorizer::refresh() {
  if (!discovery_) co_return rt::err(std::string("the authorization server has not been discovered"));
  if (!tokens_ || !tokens_->refresh_token()) co_return rt::err(std::string("there is no refresh token"));
  const std::string previous = *tokens_->refresh_token();
  FormFields form{{"grant_type", "refresh_token"},
                  {"refresh_token", previous},
                  {"client_id", client_id_},
                  {"resource", discovery_->resource}};
  auto tokens = co_await token_request(form_encode(form));
  if (!tokens) co_return rt::err(std::move(tokens).error());
  if (tokens->refresh_token()) {
    tokens_ = std::move(*tokens);
    co_return Done();
  }
  json doc = tokens->document();
  doc["refresh_token"] = previous;
  auto kept = TokenResponse::read(std::move(doc));
  if (!kept) co_return rt::err(std::move(kept).error());  // cannot happen: only a text was added
  tokens_ = std::move(*kept);
  co_return Done();
}

awaitable<rt::Result<TokenResponse, std::string>> Authorizer::token_request(std::string form) {
  // Also for restored credentials, whose refresh token was never checked against this
  // discovery's endpoint.
  Done safe = secure("token", discovery_->server_metadata.token_endpoint);
  if (!safe) co_return rt::err(std::move(safe).error());
  http::Request req;
  req.method = "POST";
  req.url = discovery_->server_metadata.token_endpoint;
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.headers.push_back({"Accept", "application/json"});
  req.body = std::move(form);
  // The form carries the code and verifier, or the refresh token: never resent elsewhere.
  req.follow_redirects = false;
  auto answer = co_await fetch(client_, std::move(req), options_.request_timeout);
  if (!answer) co_return rt::err("token endpoint: " + answer.error());
  auto body = json_body(*answer);
  // Some endpoints answer 200 with an error document.
  bool error_doc = body && body->is_object() && body->contains("error") && !body->contains("access_token");
  if (answer->status != 200 || error_doc)
    co_return rt::err("token endpoint refused the request: " + endpoint_error_text(answer->status, answer->body));
  if (!body) co_return rt::err(std::string("token endpoint answered with something that is not JSON"));
  auto tokens = TokenResponse::read(std::move(*body));
  if (!tokens) co_return rt::err("token endpoint answered with an unusable token response: " + tokens.error());
  co_return std::move(*tokens);
}

rt::Result<Credentials, std::string> Authorizer::credentials() const {
  if (client_id_.empty()) return rt::err(std::string("no client has been registered"));
  Credentials c{client_id_, std::nullopt};
  if (tokens_) c.token_response = tokens_->document();
  return c;
}

std::optional<std::string> Authorizer::access_token() const {
  if (!tokens_) return std::nullopt;
  return tokens_->access_token();
}

}  // namespace oauth2
