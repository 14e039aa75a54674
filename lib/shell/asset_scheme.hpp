#pragma once
// The page's own scheme ("zarvo://localhost/…"): each request is answered from the
// embedded asset table, decoded, with its type; the page itself also gets its policy
// header. Anything off the origin or not in the table is "not found".

#include <webkit2/webkit2.h>

#include "shell/app_config.hpp"

namespace shell {

// Main thread, from WebKit's scheme handler.
void serve_asset(WebKitURISchemeRequest* request, const AppConfig& config);

}  // namespace shell
