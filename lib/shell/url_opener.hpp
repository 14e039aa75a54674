#pragma once
// Handing a URL to the desktop's default handler for its scheme (the user's browser for
// http and https), as the desktop's own "open" does.

#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace shell {

// Returns once the handler has been started, without waiting for it; fails with GIO's
// text when no handler is registered or it cannot be started.
rt::Result<void, std::string> open_with_default_handler(std::string_view url);

}  // namespace shell
