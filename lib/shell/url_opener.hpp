#pragma once
// Handing a URL to the desktop's default handler for its scheme (the user's browser for
// http and https), as the desktop's own "open" does.

#include <optional>
#include <string>
#include <string_view>

#include "jsonio/value.hpp"
#include "rt/result.hpp"
#include "shell/app_config.hpp"

namespace shell {

// Returns once the handler has been started, without waiting for it; fails with GIO's
// text when no handler is registered or it cannot be started.
rt::Result<void, std::string> open_with_default_handler(std::string_view url);

// One "plugin:opener|open_url" call, checked: `url` is allowed by the opener scope, and
// `with`, when given, names an installed application by its desktop-file id, never a
// path or a command line that the page could choose.
struct OpenRequest {
  std::string url;
  std::optional<std::string> with;
};
// Texts: ArgReader's for an argument that does not read, "Not allowed to open url {url}",
// "Not allowed to open with {with}".
rt::Result<OpenRequest, std::string> read_open_request(const AppConfig& config, std::string_view command,
                                                       const jsonio::Value& args);

}  // namespace shell
