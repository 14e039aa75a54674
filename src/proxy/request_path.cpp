/*
 * Cuts a request target down to its path and joins method and path into a label.
 */
#include "proxy/request_path.hpp"

#include "jsonio/utf8.hpp"

namespace proxy {

std::string_view request_path(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const std::size_t authority = target.find("//") + 2;
    const std::size_t slash = target.find_first_of("/?#", authority);
    target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
  }
  target = target.substr(0, target.find_first_of("?#"));
  return target.empty() ? std::string_view("/") : target;
}

std::string request_label(std::string_view method, std::string_view path) {
  std::string label(method);
  label += ' ';
  label += path;
  return jsonio::utf8_lossy(label);
}

}  // namespace proxy
