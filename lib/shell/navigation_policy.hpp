#pragma once
// What the page may load. The window asks twice: before a navigation in any frame, and
// before a response is shown. The main frame's document stays on the page's origin:
// anything else loaded there would hold the bridge to the back end. Frames may also show
// inert documents (about:srcdoc, blob:, data:); what they may load is the policy
// header's business.

#include <string_view>

namespace shell {

// The page origin every served address starts with.
inline constexpr std::string_view kPageOrigin = "zarvo://localhost/";

// Whether `uri` (may be null) is on the page's origin.
bool in_page_origin(const char* uri);

// A navigation about to start, in the main frame or a subframe; `uri` may be null (WebKit
// gave none), which is refused.
bool navigation_allowed(const char* uri);

// What a response about to be shown is: the main frame's own document, or anything else
// (a subframe's document, a resource of either).
enum class ResponseFor { main_document, other };

// A response about to be shown: never one whose type WebKit cannot show (it would be
// offered as a download), and the main document only from the page's origin.
bool response_allowed(const char* uri, ResponseFor what, bool mime_type_supported);

}  // namespace shell
