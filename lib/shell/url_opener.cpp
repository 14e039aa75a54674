/*
 * Checks a page's request to open an address, and separately hands an address to GIO. The
 * launching half tests nothing itself, so a page's address has to pass read_open_request first.
 */
#include "shell/url_opener.hpp"

#include <gio/gio.h>

#include "shell/arg_reader.hpp"

namespace shell {

rt::Result<void, std::string> open_with_default_handler(std::string_view url) {
  // GIO needs a terminated string, which a view does not promise.
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no default handler could be started";
  if (error) g_error_free(error);
  return rt::err(std::move(message));
}

rt::Result<OpenRequest, std::string> read_open_request(const AppConfig& config, std::string_view command,
                                                       const jsonio::Value& args) {
  ArgReader a(command, args);
  OpenRequest request{a.text("url"), a.optional_text("with")};
  if (!a) return rt::err(a.failure());
  if (!config.opener_allows(request.url)) return rt::err("Not allowed to open url " + request.url);
  // "viewer.desktop" passes; "/tmp/viewer.desktop" and "viewer" do not.
  if (request.with && (request.with->find('/') != std::string::npos || !request.with->ends_with(".desktop")))
    return rt::err("Not allowed to open with " + *request.with);
  return request;
}

}  // namespace shell
