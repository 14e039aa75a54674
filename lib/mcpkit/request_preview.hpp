#pragma once
// A large request is read in part first: its envelope and the small members of its
// "params" are built, while each array or object member of more than kPreviewMemberBytes
// is only stepped over. Those members are what make a value many times the size of its text
// (an 8 MiB array of empty objects is a quarter of a gigabyte), so a request the handler
// refuses on its name alone never has them built. Strings are built: they cost their size.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/message.hpp"

namespace mcpkit {

// Bodies up to this size are read whole at once.
inline constexpr std::size_t kReadWholeBytes = 64 * 1024;
inline constexpr std::size_t kPreviewMemberBytes = 4096;
// What a member left out of a preview shows where a handler looks at the preview.
inline constexpr std::string_view kUnreadMember = "\xE2\x80\xA6 (not read)";

// The request in `text` with its large members left out (the request's `unread` then holds
// the text and their names), the whole request when none is large, or nothing when `text`
// is not a request this scan can follow: the full reader decides on it then. `text` is
// taken only when a request with unread members is returned.
std::optional<Request> preview_request(std::string&& text);

// parse_message for a body, reading a large request in part. A large body is checked whole
// first (jsonio/lossy_check.hpp), so one that is not valid JSON builds nothing.
rt::Result<Message, std::string> read_message(std::string text);

}  // namespace mcpkit
