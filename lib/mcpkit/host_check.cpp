/*
 * Decides whether a request's Host and Origin headers may pass, given lists of allowed host names.
 * Both checks reduce a header to a bare lower-case host through authority_host, then look it up by
 * exact match, so ports play no part in the decision. An empty result means the request may go on;
 * a refusal carries the status and text to answer with. Nothing is kept between calls.
 */
#include "mcpkit/host_check.hpp"

#include <algorithm>
#include <cstddef>

#include "jsonio/utf8.hpp"

namespace mcpkit {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A port after the colon: 1 to 5 digits, at most 65535.
bool valid_port(std::string_view p) {
  // The length limit also keeps the sum below from overflowing: five digits give at most 99999.
  // "65536" gets past this line and is refused by the final comparison.
  if (p.empty() || p.size() > 5) return false;
  unsigned value = 0;
  for (char c : p) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// A registered name or IPv4 address: the characters RFC 3986 allows there, and any
// non-ASCII byte (the value is valid UTF-8 by now: an internationalised name as sent).
bool valid_reg_name(std::string_view h) {
  if (h.empty()) return false;
  constexpr std::string_view extra = "-._~!$&'()*+,;=%";
  return std::all_of(h.begin(), h.end(), [&](char c) {
    return is_alpha(c) || is_digit(c) || static_cast<unsigned char>(c) >= 0x80 || extra.find(c) != extra.npos;
  });
}

// The inside of "[...]": hex digits, colons and the dots of an embedded IPv4 address.
bool valid_ipv6(std::string_view h) {
  // Two characters is the shortest address, "::". Requiring a colon keeps a bracketed name or IPv4
  // address out.
  if (h.size() < 2 || h.find(':') == h.npos) return false;
  return std::all_of(h.begin(), h.end(), [](char c) { return is_hex(c) || c == ':' || c == '.'; });
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool listed(const std::vector<std::string>& allowed, const std::string& host) {
  return std::find(allowed.begin(), allowed.end(), host) != allowed.end();
}

}  // namespace

std::optional<std::string> authority_host(std::string_view a) {
  if (a.empty()) return std::nullopt;
  std::string_view host, port;
  // Kept apart from `port` so that "host:" (an empty port, refused) differs from "host" (no port,
  // accepted).
  bool has_port = false;
  if (a.front() == '[') {
    auto close = a.find(']');
    if (close == a.npos) return std::nullopt;
    // For "[::1]:80" the bracket closes at index 4, so the host is "::1", the rest ":80" and the
    // port "80".
    host = a.substr(1, close - 1);
    if (!valid_ipv6(host)) return std::nullopt;
    auto rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves an empty
    // host.
    auto colon = a.find(':');
    host = a.substr(0, colon);
    if (colon != a.npos) {
      has_port = true;
      port = a.substr(colon + 1);
    }
    if (!valid_reg_name(host)) return std::nullopt;
  }
  if (has_port && !valid_port(port)) return std::nullopt;
  return lowered(host);
}

std::optional<HostRefusal> check_host(const std::optional<std::string>& authority,
                                      const std::vector<std::string>& allowed) {
  if (!authority) return HostRefusal{400, kMissingHost};
  if (!jsonio::is_valid_utf8(*authority)) return HostRefusal{400, kHostEncoding};
  auto host = authority_host(*authority);
  if (!host) return HostRefusal{400, kMalformedHost};
  // The host is already in lower case without port or brackets; an entry of `allowed` written any
  // other way never matches.
  if (!allowed.empty() && !listed(allowed, *host)) return HostRefusal{403, kHostNotAllowed};
  return std::nullopt;
}

std::optional<HostRefusal> check_origin(const std::optional<std::string>& origin,
                                        const std::vector<std::string>& allowed) {
  // With no allowed list even a malformed Origin passes, since nothing below runs.
  if (!origin || allowed.empty()) return std::nullopt;
  const HostRefusal refused{403, kOriginNotAllowed};
  std::string_view o = *origin;
  if (!jsonio::is_valid_utf8(o)) return refused;
  auto sep = o.find("://");
  // "null" stops here for want of "://". Refusing an empty scheme also makes the front() call
  // below valid.
  if (sep == o.npos || sep == 0) return refused;
  std::string_view scheme = o.substr(0, sep);
  if (!is_alpha(scheme.front())) return refused;
  bool scheme_ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_ok) return refused;
  // An origin is scheme and authority alone; userinfo or a path make it something else.
  std::string_view authority = o.substr(sep + 3);
  if (authority.find_first_of("/?#@") != authority.npos) return refused;
  auto host = authority_host(authority);
  if (!host || !listed(allowed, *host)) return refused;
  return std::nullopt;
}

}  // namespace mcpkit
