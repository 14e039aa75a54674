/*
 * Turns the raw bytes of a browser request into an answer page and, for some requests, the end of
 * a sign-in. The listener calls head_complete while it buffers, then request_target, then
 * answer_callback, which checks the path, has parse_callback_query read the parameters through
 * query_param, and picks the page; response_text frames it for sending. No state is kept between
 * calls.
 */
#include "oauth/callback_request.hpp"

#include "jsonio/utf8.hpp"

namespace oauth {
namespace {

// The length of the white space character (Unicode White_Space) at the start of `s`, or
// 0. The head is outside text: a browser sends blanks, but nothing else is promised.
std::size_t space_length(std::string_view s) {
  // `s` must not be empty, as its first byte is read unchecked.
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  std::size_t n = jsonio::utf8_sequence_length(s);
  if (n < 2) return 0;
  unsigned cp = 0;
  // U+00A0 arrives as C2 A0: 0xC2 & 0x1F is 2, shifted to 0x80, and 0xA0 & 0x3F adds 0x20, which
  // gives 0xA0. Four-byte characters need no decoding, since no White_Space character lies above
  // U+FFFF.
  if (n == 2) cp = ((c & 0x1F) << 6) | (s[1] & 0x3F);
  else if (n == 3) cp = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
  else return 0;
  bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
               cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? n : 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on bytes and repairs UTF-8 only at the end, because one character can span several
// escapes: "%C3%A9" is two bytes but one "é".
std::string decode_value(std::string_view v) {
  std::string bytes;
  bytes.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return jsonio::utf8_lossy(bytes);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text; otherwise a replacement that contains `from`, as
  // the one for "&" does, would be found again without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

CallbackRejection retry(std::string message) { return {true, std::move(message)}; }

}  // namespace

bool head_complete(std::string_view buffer) {
  // The whole buffer is searched each time, so a terminator split over two reads is still found.
  // At the limit a longer head is acted on as it stands.
  return buffer.size() >= kHeadLimit || buffer.find("\r\n\r\n") != std::string_view::npos;
}

std::optional<std::string> request_target(std::string_view head) {
  std::string text = jsonio::utf8_lossy(head);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);

  int field = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::size_t n = space_length(line.substr(i))) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && space_length(line.substr(i)) == 0) ++i;
    // For "GET /callback?code=a HTTP/1.1" the first field is "GET" and the second,
    // "/callback?code=a", is returned without reading further.
    if (++field == 2) return std::string(line.substr(start, i - start));
  }
  return std::nullopt;
}

std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // The first match wins, even without "=": "?code&code=x" gives an empty value for "code".
    if (piece.substr(0, eq) != name) continue;
    return decode_value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
  }
  return std::nullopt;
}

rt::Result<CallbackCode, CallbackRejection> parse_callback_query(std::string_view target,
                                                                 std::string_view expected_state) {
  std::optional<std::string> state = query_param(target, "state");
  // The message built here is used only once the state matches; until then the rejection carries
  // its own text and is retryable.
  if (auto error = query_param(target, "error")) {
    std::string message = *error == "access_denied" ? "authorization was denied in the browser"
                                                    : "authorization failed: " + *error;
    if (auto description = query_param(target, "error_description"); description && !description->empty())
      message += " (" + *description + ")";
    if (!state || state->empty()) return rt::err(retry("callback is missing the state parameter"));
    if (*state != expected_state) return rt::err(retry(std::string(kStateMismatch)));
    return rt::err(CallbackRejection{false, std::move(message)});
  }
  std::optional<std::string> code = query_param(target, "code");
  // An empty value counts as missing, and the code is checked first: a bare "/callback" is told
  // that the code is missing, not the state.
  if (!code || code->empty()) return rt::err(retry("callback is missing the authorization code"));
  if (!state || state->empty()) return rt::err(retry("callback is missing the state parameter"));
  if (*state != expected_state) return rt::err(retry(std::string(kStateMismatch)));
  return CallbackCode{std::move(*code), std::move(*state)};
}

std::string error_page(std::string_view message) {
  // "&" first, so the entities of the later steps are not escaped again.
  std::string escaped = replace_all(std::string(message), "&", "&amp;");
  escaped = replace_all(std::move(escaped), "<", "&lt;");
  escaped = replace_all(std::move(escaped), ">", "&gt;");
  return "<html><body><h3>Authorization failed</h3><p>" + escaped +
         "</p><p>Return to MCP Zarvo and try again.</p></body></html>";
}

CallbackAnswer answer_callback(std::string_view target, std::string_view expected_state) {
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with("/callback")) return {kStatusNotFound, std::string(kNotFoundPage), std::nullopt};
  auto parsed = parse_callback_query(target, expected_state);
  if (parsed) return {kStatusOk, std::string(kSuccessPage), rt::Result<CallbackCode, std::string>(std::move(*parsed))};
  CallbackRejection& r = parsed.error();
  CallbackAnswer answer{kStatusBadRequest, error_page(r.message), std::nullopt};
  // The page above must be built first, because this moves the message out.
  if (!r.retryable) answer.outcome = rt::err(std::move(r.message));
  return answer;
}

std::string response_text(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts bytes, not characters, so a multibyte character in the message adds each
  // of its bytes.
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace oauth
