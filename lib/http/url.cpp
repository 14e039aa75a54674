/*
 * Parses http and https URLs into scheme, host, port and target, resolves references against them,
 * and looks up and checks header fields. Url::parse is where the text is checked and normalized;
 * resolve() only joins a reference with the base and passes the text through parse() again, so
 * both give the same form. origin() and to_string() write the parts back as text. The helpers
 * mostly return views into the text they were given, and bad input comes back as an error result.
 */
#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address_v6.hpp>

#include "http/client.hpp"
#include "rt/ascii.hpp"

namespace http {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute reference ("http" of "http://x"), or nothing for a relative one.
std::optional<std::string_view> scheme_of(std::string_view text) {
  // Text with a colon after a scheme-like word counts as absolute: "localhost:80" has the scheme
  // "localhost", which parse() then refuses as unsupported.
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Neither '%' nor a non-ASCII byte is in the set, so a percent-encoded or international host is
// refused.
bool is_host_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Path and query bytes as sent: non-ASCII and the characters no URI may hold unescaped
// are percent-encoded, as browsers do; other control characters make the URL invalid.
std::optional<std::string> encode_component(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up compare as large values and index the hex table
  // correctly. A '%' passes unchanged, which keeps text already encoded from being encoded twice
  // when resolve() parses a target again: "a b%20" becomes "a%20b%20".
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // For "/a/b/../c", `out` grows to "/a/b", the "/../" step cuts it to "/a" and leaves "/c" in
  // `in`, and the result is "/a/c". A ".." with nothing left to drop is ignored.
  std::string out;
  auto drop_last_segment = [&out] {
    auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts after the first character because a segment carries its leading slash;
      // from 0 it would find that slash and the loop would never advance.
      auto end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out += in.substr(0, end);
      in.remove_prefix(end);
    }
  }
  return out;
}

// Both are views into the text that was split, which must outlive them. A missing query differs
// from an empty one: "/a?" keeps its question mark.
struct PathAndQuery {
  std::string_view path;
  std::optional<std::string_view> query;
};

// Path and query of what follows the authority (or of a relative reference); the
// fragment is dropped.
PathAndQuery split_path(std::string_view rest) {
  // The fragment goes first, so a '?' inside it starts no query: "/a#b?c" is just the path "/a".
  rest = rest.substr(0, rest.find('#'));
  auto q = rest.find('?');
  if (q == std::string_view::npos) return {rest, std::nullopt};
  return {rest.substr(0, q), rest.substr(q + 1)};
}

rt::Err<std::string> invalid(std::string_view detail) { return rt::err("invalid URL: " + std::string(detail)); }

}  // namespace

rt::Result<Url, std::string> Url::parse(std::string_view text) {
  auto scheme = scheme_of(text);
  if (!scheme) return rt::err(std::string("relative URL without a base"));
  Url url;
  url.scheme = rt::ascii_lower(*scheme);
  if (url.scheme != "http" && url.scheme != "https") return rt::err("unsupported URL scheme: " + url.scheme);

  std::string_view rest = text.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return invalid("expected \"//\" after the scheme");
  rest.remove_prefix(2);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // Credentials in a URL end up in logs and history; the caller sends them as headers.
  if (authority.find('@') != std::string_view::npos) return invalid("user info is not supported");

  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid("unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return invalid("invalid IPv6 address");
      port = after.substr(1);
    }
    boost::system::error_code ec;
    // Called only to check the syntax; the host stays as written, lowercased and without brackets.
    // A zone id is refused separately by its '%'.
    boost::asio::ip::make_address_v6(std::string(host), ec);
    if (ec || host.find('%') != std::string_view::npos) return invalid("invalid IPv6 address");
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty()) return invalid("empty host");
    if (!std::all_of(host.begin(), host.end(), is_host_char)) return invalid("invalid host");
  }
  url.host = rt::ascii_lower(host);

  url.port = default_port(url.scheme);
  // A colon with nothing after it keeps the default port.
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must use up the whole text, so "80x" and "1:2" fail, as does 65536; 0 is
    // accepted.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535 || !is_digit(port[0]))
      return invalid("invalid port number");
    url.port = static_cast<std::uint16_t>(value);
  }

  PathAndQuery pieces = split_path(rest);
  auto path = encode_component(pieces.path);
  if (!path) return invalid("invalid character");
  // Nothing is decoded first, so "%2e%2e" stays an ordinary segment. The query is added
  // afterwards, and dots in it are left alone.
  url.target = remove_dot_segments(*path);
  // One character, not a literal: g++ 12 takes a literal's copy here for an overlapping one.
  if (url.target.empty()) url.target = '/';
  if (pieces.query) {
    auto query = encode_component(*pieces.query);
    if (!query) return invalid("invalid character");
    url.target += '?';
    url.target += *query;
  }
  return url;
}

std::string Url::origin() const {
  std::string out = scheme + "://";
  // In a parsed URL only an IPv6 host holds a colon, and it needs its brackets back before a port
  // can follow.
  if (host.find(':') != std::string::npos) out += "[" + host + "]";
  else out += host;
  if (port != default_port(scheme)) {
    // Appended piece by piece: g++ 12 takes `"text" + std::string` for an overlapping copy.
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

std::string Url::to_string() const { return origin() + target; }

rt::Result<Url, std::string> Url::resolve(std::string_view reference) const {
  if (scheme_of(reference)) return parse(reference);
  // Such a reference brings its own host and takes only the scheme from the base.
  if (reference.starts_with("//")) return parse(scheme + ":" + std::string(reference));

  PathAndQuery ref = split_path(reference);
  PathAndQuery base = split_path(target);
  std::string path;
  std::optional<std::string_view> query = ref.query;
  if (ref.path.empty()) {
    path = base.path;
    // The base's query survives only when the reference has neither path nor query: "#x" keeps it,
    // while "?" replaces it with an empty one.
    if (!query) query = base.query;
  } else if (ref.path.starts_with('/')) {
    path = ref.path;
  } else {
    auto slash = base.path.rfind('/');
    // The base path is kept through its last slash: "/a/b" with "c" gives "/a/c", and with "../c"
    // gives "/a/../c", which parse() reduces to "/c".
    path = std::string(slash == std::string_view::npos ? std::string_view("/") : base.path.substr(0, slash + 1));
    path += ref.path;
  }
  // Parsing the joined text applies the same encoding and dot-segment removal as parse().
  std::string joined = origin() + path;
  if (query) {
    joined += '?';
    joined += *query;
  }
  return parse(joined);
}

// Names compare without regard to ASCII case, and the first match wins when a header is repeated.
// A header with an empty value is still found.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (rt::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// An empty name fails, and so does one with a space, a colon or a line break, which would alter
// the header line it is written into.
rt::Result<void, std::string> check_header_name(std::string_view name) {
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || kTokenPunctuation.find(c) != std::string_view::npos;
  });
  if (!ok) return rt::err(std::string("invalid HTTP header name"));
  return {};
}

rt::Result<void, std::string> check_header_value(std::string_view value) {
  // Unsigned, or bytes from 0x80 up could be negative and fail as control characters. Tabs and an
  // empty value pass; CR, LF and NUL do not.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return rt::err(std::string("failed to parse header value"));
  }
  return {};
}

}  // namespace http
