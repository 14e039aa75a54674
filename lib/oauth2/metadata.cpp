/*
 * Works out where OAuth metadata may be found, reads the JSON documents that describe a protected
 * resource or an authorization server, and picks the scope to ask for. Callers pass in parsed URLs
 * and JSON and get back values or an error text. The address builders and resource_matches() share
 * split(), so trailing slashes are treated alike in them. Both readers go through the field
 * helpers and stop at the first field that fails.
 */
#include "oauth2/metadata.hpp"

#include <boost/asio/ip/address.hpp>

namespace oauth2 {
namespace {

using nlohmann::json;

struct Parts {
  std::string path;   // without trailing slashes
  std::string query;  // with its "?", or empty
};

// Cuts at the first "?" before trimming, so slashes inside the query survive: "/mcp/?a=/" gives
// path "/mcp" and query "?a=/". A target of "/" gives an empty path, which callers take as the
// root.
Parts split(const http::Url& url) {
  Parts p;
  std::string_view target = url.target;
  auto q = target.find('?');
  if (q != std::string_view::npos) {
    p.query = std::string(target.substr(q));
    target = target.substr(0, q);
  }
  while (target.ends_with('/')) target.remove_suffix(1);
  p.path = std::string(target);
  return p;
}

// Texts that do not parse are left out, so the result can be shorter than the input or empty; the
// order is kept.
std::vector<http::Url> parse_all(const std::vector<std::string>& texts) {
  std::vector<http::Url> out;
  for (const std::string& t : texts) {
    auto u = http::Url::parse(t);
    if (u) out.push_back(std::move(*u));
  }
  return out;
}

// Null counts as missing, while an empty text is accepted.
rt::Result<std::string, std::string> text_field(const json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return rt::err(std::string("missing ") + name);
  if (!it->is_string()) return rt::err(std::string(name) + " is not a text");
  return it->get<std::string>();
}

rt::Result<http::Url, std::string> url_field(const json& doc, const char* name) {
  auto text = text_field(doc, name);
  if (!text) return rt::err(std::move(text).error());
  auto url = http::Url::parse(*text);
  if (!url) return rt::err(std::string(name) + ": " + url.error());
  return std::move(*url);
}

// Absent (or null) is none; anything but an array of texts is an error.
rt::Result<std::optional<std::vector<std::string>>, std::string> text_list(const json& doc, const char* name) {
  using Out = std::optional<std::vector<std::string>>;
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return Out();
  std::vector<std::string> out;
  bool ok = it->is_array();
  if (ok) {
    for (const json& v : *it) {
      if (!v.is_string()) {
        ok = false;
        break;
      }
      out.push_back(v.get<std::string>());
    }
  }
  if (!ok) return rt::err(std::string(name) + " is not a list of texts");
  // An empty array gives a present but empty list, distinct from an absent field.
  return Out(std::move(out));
}

}  // namespace

std::string canonical_resource(const http::Url& server) {
  std::string_view target = server.target;
  // Compares the whole target, so "/?a=1" keeps both its slash and its query.
  if (target == "/") target = {};
  return server.origin() + std::string(target);
}

std::vector<http::Url> resource_metadata_urls(const http::Url& server) {
  static const std::string kName = "/.well-known/oauth-protected-resource";
  Parts p = split(server);
  std::vector<std::string> texts;
  if (!p.path.empty() || !p.query.empty()) texts.push_back(server.origin() + kName + p.path + p.query);
  texts.push_back(server.origin() + kName);
  return parse_all(texts);
}

std::vector<http::Url> server_metadata_urls(const http::Url& issuer) {
  static const std::string kOAuth = "/.well-known/oauth-authorization-server";
  static const std::string kOpenId = "/.well-known/openid-configuration";
  Parts p = split(issuer);
  std::string o = issuer.origin();
  if (p.path.empty()) return parse_all({o + kOAuth, o + kOpenId});
  return parse_all({o + kOAuth + p.path, o + kOpenId + p.path, o + p.path + kOpenId});
}

bool resource_matches(const http::Url& server, std::string_view resource) {
  // Tested on the raw text before parsing, so even an empty fragment refuses the resource.
  if (resource.find('#') != std::string_view::npos) return false;
  auto named = http::Url::parse(resource);
  if (!named || named->origin() != server.origin()) return false;
  Parts want = split(server);
  Parts got = split(*named);
  if (!got.query.empty()) return got.query == want.query && got.path == want.path;
  // The added "/" keeps "/mc" from covering "/mcp", while "/mcp" covers "/mcp/x". An empty path,
  // the root, covers every path on the origin. The server's own query plays no part here.
  return got.path == want.path || want.path.starts_with(got.path + "/");
}

bool is_secure_endpoint(const http::Url& endpoint) {
  if (endpoint.scheme == "https") return true;
  if (endpoint.host == "localhost") return true;
  // Only address literals: a host name is whatever the resolver makes of it.
  boost::system::error_code ec;
  // The error_code overload reports a host that is no address literal through `ec` instead of
  // throwing, and the result is then false.
  auto address = boost::asio::ip::make_address(endpoint.host, ec);
  return !ec && address.is_loopback();
}

rt::Result<ResourceMetadata, std::string> read_resource_metadata(const json& doc) {
  if (!doc.is_object()) return rt::err(std::string("not a JSON object"));
  ResourceMetadata m;
  auto resource = text_field(doc, "resource");
  if (!resource) return rt::err(std::move(resource).error());
  m.resource = std::move(*resource);
  auto servers = text_list(doc, "authorization_servers");
  if (!servers) return rt::err(std::move(servers).error());
  // Absent, null and empty all end here, which keeps the list non-empty and must precede the
  // double dereference below.
  if (!*servers || (*servers)->empty()) return rt::err(std::string("no authorization_servers listed"));
  m.authorization_servers = std::move(**servers);
  auto scopes = text_list(doc, "scopes_supported");
  if (!scopes) return rt::err(std::move(scopes).error());
  m.scopes_supported = std::move(*scopes);
  return m;
}

rt::Result<ServerMetadata, std::string> read_server_metadata(const json& doc) {
  if (!doc.is_object()) return rt::err(std::string("not a JSON object"));
  auto issuer = text_field(doc, "issuer");
  if (!issuer) return rt::err(std::move(issuer).error());
  auto authorize = url_field(doc, "authorization_endpoint");
  if (!authorize) return rt::err(std::move(authorize).error());
  auto token = url_field(doc, "token_endpoint");
  if (!token) return rt::err(std::move(token).error());
  // Aggregate initialisation goes by position, so this order must follow the member order of
  // ServerMetadata.
  ServerMetadata m{std::move(*issuer), std::move(*authorize), std::move(*token), std::nullopt, std::nullopt};
  // contains() has to come first, as operator[] on a const json is undefined for a missing key. A
  // value that is present but no valid URL fails the whole read.
  if (doc.contains("registration_endpoint") && !doc["registration_endpoint"].is_null()) {
    auto registration = url_field(doc, "registration_endpoint");
    if (!registration) return rt::err(std::move(registration).error());
    m.registration_endpoint = std::move(*registration);
  }
  auto methods = text_list(doc, "code_challenge_methods_supported");
  if (!methods) return rt::err(std::move(methods).error());
  m.code_challenge_methods_supported = std::move(*methods);
  return m;
}

std::optional<std::string> select_scope(const std::optional<std::string>& challenge_scope,
                                        const std::optional<std::vector<std::string>>& scopes_supported) {
  // A challenge scope that is empty or only spaces falls through to the metadata; any other is
  // returned unchanged.
  if (challenge_scope && challenge_scope->find_first_not_of(' ') != std::string::npos) return challenge_scope;
  if (!scopes_supported || scopes_supported->empty()) return std::nullopt;
  std::string joined;
  for (const std::string& s : *scopes_supported) {
    // Skipping empty entries avoids doubled spaces: {"a", "", "b"} gives "a b", and a list of
    // nothing but empty texts gives none.
    if (s.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += s;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace oauth2
