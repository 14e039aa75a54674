#pragma once
// What keeps the web view on the page: every navigation and response is put to the
// navigation policy (navigation_policy.hpp), and new windows, downloads and files dropped
// on the view are refused. Each refusal is logged, without the address.

#include <webkit2/webkit2.h>

namespace shell {

// Main thread, once the view and its context exist.
void guard_view(WebKitWebView* view);
void guard_context(WebKitWebContext* context);

}  // namespace shell
