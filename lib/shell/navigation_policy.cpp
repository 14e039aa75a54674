#include "shell/navigation_policy.hpp"

namespace shell {

bool in_page_origin(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

bool navigation_allowed(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return in_page_origin(uri) || u.starts_with("about:") || u.starts_with("blob:zarvo://localhost/") ||
         u.starts_with("data:");
}

bool response_allowed(const char* uri, ResponseFor what, bool mime_type_supported) {
  if (!mime_type_supported) return false;
  return what != ResponseFor::main_document || in_page_origin(uri);
}

}  // namespace shell
