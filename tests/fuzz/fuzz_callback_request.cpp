// One browser request to the loopback callback listener, as the bytes of its head: the
// target, the callback's meaning and the page must hold together whatever arrives. The
// first byte gives the length of the expected state, which follows it; the rest is the
// head.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonio/utf8.hpp"
#include "oauth/callback_request.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string unescape(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view rest = std::string_view(s).substr(i);
    if (rest.starts_with("&lt;")) out += '<', i += 3;
    else if (rest.starts_with("&gt;")) out += '>', i += 3;
    else if (rest.starts_with("&amp;")) out += '&', i += 4;
    else out += s[i];
  }
  return out;
}

const std::string kPageStart = "<html><body><h3>Authorization failed</h3><p>";
const std::string kPageEnd = "</p><p>Return to MCP Zarvo and try again.</p></body></html>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t state_len = std::min<std::size_t>(data[0] % 32, size - 1);
  std::string expected(reinterpret_cast<const char*>(data) + 1, state_len);
  std::string_view head(reinterpret_cast<const char*>(data) + 1 + state_len, size - 1 - state_len);

  std::optional<std::string> target = oauth::request_target(head);
  if (!target) return 0;
  check(!target->empty() && jsonio::is_valid_utf8(*target));
  check(target->find_first_of(" \t\r\n") == std::string::npos);

  auto state = oauth::query_param(*target, "state");
  auto code = oauth::query_param(*target, "code");
  auto error = oauth::query_param(*target, "error");
  for (const auto& v : {state, code, error}) check(!v || jsonio::is_valid_utf8(*v));

  oauth::CallbackAnswer a = oauth::answer_callback(*target, expected);
  std::string_view path = std::string_view(*target).substr(0, target->find('?'));
  // Nothing but a callback carrying the issued state ends the sign-in.
  if (a.outcome) check(path.starts_with("/callback") && state && !state->empty() && *state == expected);

  if (a.status == oauth::kStatusNotFound) {
    check(!path.starts_with("/callback") && a.body == oauth::kNotFoundPage && !a.outcome);
  } else if (a.status == oauth::kStatusOk) {
    check(a.body == oauth::kSuccessPage && a.outcome && *a.outcome && !error);
    check((*a.outcome)->code == *code && !code->empty() && (*a.outcome)->state == expected);
  } else {
    check(a.status == oauth::kStatusBadRequest);
    check(a.body.starts_with(kPageStart) && a.body.ends_with(kPageEnd));
    std::string shown = a.body.substr(kPageStart.size(), a.body.size() - kPageStart.size() - kPageEnd.size());
    check(shown.find_first_of("<>") == std::string::npos);
    if (a.outcome) check(!*a.outcome && error && unescape(shown) == a.outcome->error());
  }

  std::string text = oauth::response_text(a.status, a.body);
  check(text.ends_with("\r\n\r\n" + a.body));
  check(text.find("Content-Length: " + std::to_string(a.body.size()) + "\r\n") != std::string::npos);
  return 0;
}
