#pragma once
// What the loopback callback listener makes of one browser request, without any I/O: the
// request target out of the head, the callback's parameters, and the page to answer
// with. Kept apart from the listener so the parsing can be fuzzed (the fuzz build has no
// coroutines).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace oauth {

inline constexpr std::string_view kStatusOk = "200 OK";
inline constexpr std::string_view kStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kStatusNotFound = "404 Not Found";

inline constexpr std::string_view kSuccessPage =
    "<html><body><h3>Authorized &mdash; you can return to MCP Zarvo.</h3><p>This window can be closed.</p></body></html>";
inline constexpr std::string_view kNotFoundPage = "<html><body><h3>Not found</h3></body></html>";

inline constexpr std::string_view kStateMismatch =
    "state mismatch \u2014 the callback does not belong to this authorization attempt";

// The head is read in pieces of this size until it holds "\r\n\r\n" or reaches the limit.
inline constexpr std::size_t kHeadChunk = 1024;
inline constexpr std::size_t kHeadLimit = 8192;

struct CallbackCode {
  std::string code;
  std::string state;
};

// A callback that does not deliver a code. `retryable`: the listener answers it and goes
// on waiting; otherwise the sign-in ends with `message`.
struct CallbackRejection {
  bool retryable = true;
  std::string message;
};

// Whether the buffered head is complete enough to act on.
bool head_complete(std::string_view buffer);

// The request target of a buffered head: the second whitespace-separated field of its
// first line (the head read as UTF-8, invalid sequences replaced by U+FFFD). None for an
// empty head or a line with fewer than two fields.
std::optional<std::string> request_target(std::string_view head);

// The decoded value of the first query parameter `name` of a URL or request target:
// the query runs from the first "?" to the next "#"; names are compared undecoded; in the
// value "+" is a blank and "%XX" (two hex digits) a byte, any other "%" stays. Invalid
// UTF-8 in the result becomes U+FFFD.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// The callback's meaning for a sign-in that issued `expected_state`. Only a callback
// carrying that state may end the sign-in: an "error" callback (which wins over any code)
// ends it with the provider's message; one without the state, or with another one, is
// answered and the listener keeps waiting, so a stray or forged request cannot cancel
// the user's sign-in.
rt::Result<CallbackCode, CallbackRejection> parse_callback_query(std::string_view target,
                                                                 std::string_view expected_state);

// The failure page with `message` escaped ("&", "<", ">"; quotes stay).
std::string error_page(std::string_view message);

// The answer to one request and, when the request ends the sign-in, its outcome.
struct CallbackAnswer {
  std::string_view status;
  std::string body;
  std::optional<rt::Result<CallbackCode, std::string>> outcome;
};

// A path not beginning with "/callback" gets the 404 page; a callback the success page or
// the failure page of its rejection.
CallbackAnswer answer_callback(std::string_view target, std::string_view expected_state);

// The bytes of a complete answer with that status line text and body.
std::string response_text(std::string_view status, std::string_view body);

}  // namespace oauth
