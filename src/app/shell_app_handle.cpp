#include "app/shell_app_handle.hpp"

#include "shell/url_opener.hpp"

namespace app {

rt::Result<void, std::string> ShellAppHandle::emit(std::string_view event, const jsonio::ordered_json& payload) {
  return shell_->emit(event, jsonio::dump_compact(payload));
}

std::size_t ShellAppHandle::page_backlog() const { return shell_->page_backlog(); }

rt::Result<void, std::string> ShellAppHandle::open_url(std::string_view url) {
  return shell::open_with_default_handler(url);
}

}  // namespace app
