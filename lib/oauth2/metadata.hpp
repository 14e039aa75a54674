#pragma once
// Where OAuth metadata lives and what of it we read: protected-resource metadata (RFC
// 9728) of the MCP server and authorization-server metadata (RFC 8414, or OpenID
// Connect discovery) of the server it names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "rt/result.hpp"

namespace oauth2 {

// The server's URL as a resource indicator (RFC 8707): scheme and host lower case, the
// default port left out, no fragment, and no "/" for an empty path. Other paths keep a
// trailing slash, which may matter to the server.
std::string canonical_resource(const http::Url& server);

// Where the protected-resource metadata may be, in the order to try: the well-known name
// inserted before the server's path (trailing slashes removed), then at the root. A
// server at the root has only the root address.
std::vector<http::Url> resource_metadata_urls(const http::Url& server);

// Where the authorization-server metadata of `issuer` may be, in the order to try. With a
// path: oauth-authorization-server and openid-configuration inserted before it, then
// openid-configuration appended. Without: both at the root.
std::vector<http::Url> server_metadata_urls(const http::Url& issuer);

// Whether the metadata's `resource` covers the server: the same origin, and a path that
// equals the server's or is one of its ancestors at a "/" boundary. Trailing slashes do
// not count ("https://a/mcp/" covers "https://a/mcp" and the reverse); a resource with a
// query covers only the server with that path and query. Metadata naming another
// resource must not be used: its tokens would be meant for someone else.
bool resource_matches(const http::Url& server, std::string_view resource);

// Whether an endpoint named by a remote server may be sent codes, verifiers, tokens or
// the user: https, or http to this machine (an IPv4 address in 127.0.0.0/8, ::1 or
// localhost), where nothing crosses a network. A name such as "127.example.com" is a
// remote host like any other.
bool is_secure_endpoint(const http::Url& endpoint);

struct ResourceMetadata {
  std::string resource;
  std::vector<std::string> authorization_servers;  // at least one
  std::optional<std::vector<std::string>> scopes_supported;
};

struct ServerMetadata {
  std::string issuer;
  http::Url authorization_endpoint;
  http::Url token_endpoint;
  std::optional<http::Url> registration_endpoint;
  std::optional<std::vector<std::string>> code_challenge_methods_supported;
};

// Texts say which field is missing or of the wrong kind.
rt::Result<ResourceMetadata, std::string> read_resource_metadata(const nlohmann::json& doc);
rt::Result<ServerMetadata, std::string> read_server_metadata(const nlohmann::json& doc);

// The scope to ask for: the challenge's when it gave one (it is authoritative for the
// request that was refused), else every scope the metadata lists, else none.
std::optional<std::string> select_scope(const std::optional<std::string>& challenge_scope,
                                        const std::optional<std::vector<std::string>>& scopes_supported);

}  // namespace oauth2
