#include "shell/url_opener.hpp"

#include <gio/gio.h>

namespace shell {

rt::Result<void, std::string> open_with_default_handler(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no default handler could be started";
  if (error) g_error_free(error);
  return rt::err(std::move(message));
}

}  // namespace shell
