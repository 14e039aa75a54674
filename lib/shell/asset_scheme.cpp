#include "shell/asset_scheme.hpp"

#include <string>

#include "logging/logging.hpp"
#include "shell/navigation_policy.hpp"

namespace shell {

void serve_asset(WebKitURISchemeRequest* request, const AppConfig& config) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = nullptr;
  if (in_page_origin(uri) && path && config.assets) asset = find_asset(*config.assets, path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto body = decode_asset(*asset);
  if (!body) {
    logging::error("window", "an embedded asset does not decode", {{"path", std::string(asset->path)}});
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset does not decode");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (config.window.page == path) {
    const std::string policy = policy_header(config, config.assets->index_script_source);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace shell
