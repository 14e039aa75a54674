#pragma once
// The window shell's side of the page's calls, for pages served by the test host: the
// window's own router (shell::PageRouter: permission table, the shell's own commands,
// the program's dispatcher) with the host's stand-ins for the extensions the page uses
// (opener and process recorded after the window's checks, updater scripted) and each
// page session's own listeners.

#include <memory>
#include <string>

#include "app/dispatch_command.hpp"
#include "host_records.hpp"
#include "main_thread.hpp"
#include "page_sessions.hpp"
#include "scripted_updater.hpp"
#include "shell/app_config.hpp"
#include "shell/page_router.hpp"

namespace e2e_host {

// The back end's view of the window: events go to every live page, URLs are recorded.
class HostAppHandle final : public commands::AppHandle {
 public:
  HostAppHandle(std::shared_ptr<PageSessions> pages, std::shared_ptr<HostRecords> records)
      : pages_(std::move(pages)), records_(std::move(records)) {}
  rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) override;
  rt::Result<void, std::string> open_url(std::string_view url) override;

 private:
  std::shared_ptr<PageSessions> pages_;
  std::shared_ptr<HostRecords> records_;
};

class HostShell {
 public:
  HostShell(shell::AppConfig config, app::DispatchContext context, std::shared_ptr<HostRecords> records,
            std::shared_ptr<ScriptedUpdater> updater);
  // The router keeps a reference to the configuration: a copy would share the original's.
  HostShell(const HostShell&) = delete;
  HostShell& operator=(const HostShell&) = delete;

  // One page message, as the window's bridge takes it: read strictly, then routed on the
  // main thread. The answer goes into `page`'s outbox under `call`.
  void take(const std::shared_ptr<PageSession>& page, std::uint64_t call, std::string text, MainThread& main);

  const shell::AppConfig& config() const { return config_; }

 private:
  shell::AppConfig config_;
  app::DispatchContext context_;
  std::shared_ptr<HostRecords> records_;
  std::shared_ptr<ScriptedUpdater> updater_;
  shell::PageRouter router_;
};

}  // namespace e2e_host
