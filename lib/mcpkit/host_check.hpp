#pragma once
// The Host and Origin checks that guard a local server against DNS rebinding: a web page
// that rebinds its name to this machine sends its own name as Host and its own origin as
// Origin. Pure functions over the raw header bytes, free of coroutines (fuzzed).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

struct HostRefusal {
  unsigned status;  // 400 or 403
  std::string_view text;
};

inline constexpr std::string_view kMissingHost = "Bad Request: missing Host header";
inline constexpr std::string_view kHostEncoding = "Bad Request: Invalid Host header encoding";
inline constexpr std::string_view kMalformedHost = "Bad Request: Invalid Host header";
inline constexpr std::string_view kHostNotAllowed = "Forbidden: Host header is not allowed";
inline constexpr std::string_view kOriginNotAllowed = "Forbidden: Origin header is not allowed";

// The host of an authority ("host", "host:port", "[v6]" or "[v6]:port"): ASCII letters in
// lower case, an IPv6 address without its brackets. None when the value is not one (empty,
// a bad or empty port, spaces or control bytes, unbalanced brackets, userinfo). The value
// must be valid UTF-8.
std::optional<std::string> authority_host(std::string_view authority);

// The request's Host (HTTP/2: its authority) against `allowed` (host names as
// authority_host gives them; empty allows any well-formed Host).
std::optional<HostRefusal> check_host(const std::optional<std::string>& authority,
                                      const std::vector<std::string>& allowed);

// An Origin header, when present, against `allowed` (empty allows any). "null", and an
// origin that is not "scheme://authority", are refused.
std::optional<HostRefusal> check_origin(const std::optional<std::string>& origin,
                                        const std::vector<std::string>& allowed);

}  // namespace mcpkit
