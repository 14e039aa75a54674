#include "crashreport/dsn.hpp"

#include <charconv>

namespace crashreport {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Characters that would change what the address or the header means are refused rather
// than escaped: a DSN is a fixed setting, never typed in.
bool plain(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f || c == ',' || c == '"' || c == '\\' || c == '@' || c == '?' || c == '#')
      return false;
  return true;
}

rt::Result<Dsn, std::string> invalid(std::string_view reason) {
  return rt::err("invalid DSN: " + std::string(reason));
}

}  // namespace

rt::Result<Dsn, std::string> Dsn::parse(std::string_view text) {
  Dsn dsn;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return invalid("no scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") return invalid("unsupported scheme");
  std::string_view rest = text.substr(scheme_end + 3);

  auto at = rest.find('@');
  if (at == std::string_view::npos) return invalid("no public key");
  std::string_view user = rest.substr(0, at);
  rest = rest.substr(at + 1);
  auto colon = user.find(':');
  dsn.public_key = std::string(user.substr(0, colon));
  if (dsn.public_key.empty() || !plain(dsn.public_key) || dsn.public_key.find(':') != std::string::npos)
    return invalid("bad public key");

  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return invalid("no project id");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid("bad host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return invalid("bad host");
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty() || !plain(host)) return invalid("bad host");
  dsn.host = std::string(host);
  if (!port.empty() || authority.ends_with(':')) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (!all_digits(port) || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return invalid("bad port");
    dsn.port = static_cast<std::uint16_t>(value);
  }

  if (!plain(path)) return invalid("bad path");
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto last = path.rfind('/');
  dsn.project_id = std::string(path.substr(last + 1));
  if (!all_digits(dsn.project_id)) return invalid("bad project id");
  dsn.path_prefix = std::string(path.substr(0, last));
  return dsn;
}

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (port != 0) {
    // Appended piece by piece: g++ 12 takes `"text" + std::string` for an overlapping copy.
    url += ':';
    url += std::to_string(port);
  }
  return url + path_prefix + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header(std::string_view client_name) const {
  return "Sentry sentry_version=7, sentry_client=" + std::string(client_name) + ", sentry_key=" + public_key;
}

}  // namespace crashreport
