#pragma once
// The commands' view of the window: events to the page and URLs to the browser.

#include <memory>

#include "commands/app_handle.hpp"
#include "shell/application.hpp"

namespace app {

// Holds the shell weakly through a flag: once the window is gone, emit fails instead of
// reaching a freed shell. Safe from any thread; emit never waits.
class ShellAppHandle final : public commands::AppHandle {
 public:
  explicit ShellAppHandle(shell::Application& shell) : shell_(&shell) {}

  rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) override;
  rt::Result<void, std::string> open_url(std::string_view url) override;
  std::size_t page_backlog() const override;

 private:
  shell::Application* shell_;
};

}  // namespace app
