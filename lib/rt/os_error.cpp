#include "rt/os_error.hpp"

#include <system_error>

namespace rt {

// std::system_category's message is strerror's text, but safe to call from any thread.
std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

}  // namespace rt
