// A Host or Origin header value as a client sends it: the verdicts must hold together.
// The checks never fail open (a pass names a listed host), the host name reads back as
// itself, and the emptied list passes exactly the well-formed values.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "jsonio/utf8.hpp"
#include "mcpkit/host_check.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> loopback{"localhost", "127.0.0.1", "::1"};
  std::string value(reinterpret_cast<const char*>(data), size);

  auto host = mcpkit::authority_host(value);
  if (host) {
    check(std::none_of(host->begin(), host->end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    bool v6 = host->find(':') != std::string::npos;
    // The host name is an authority of its own, naming itself.
    auto again = mcpkit::authority_host(v6 ? "[" + *host + "]" : *host);
    check(again == host);
  }
  auto any = mcpkit::check_host(value, {});
  auto listed = mcpkit::check_host(value, loopback);
  bool valid = jsonio::is_valid_utf8(value);
  check(!any == (valid && host.has_value()));
  if (!listed) check(host && std::find(loopback.begin(), loopback.end(), *host) != loopback.end());
  if (any) check(listed && listed->status == 400 && listed->text == any->text);
  if (!any && listed) check(listed->status == 403);

  auto origin = mcpkit::check_origin(value, loopback);
  if (!origin) {
    auto sep = value.find("://");
    check(sep != std::string::npos);
    auto origin_host = mcpkit::authority_host(value.substr(sep + 3));
    check(origin_host && std::find(loopback.begin(), loopback.end(), *origin_host) != loopback.end());
  } else {
    check(origin->status == 403 && origin->text == mcpkit::kOriginNotAllowed);
  }
  check(!mcpkit::check_origin(value, {}));
  return 0;
}
