#pragma once
// The one way a page's call is answered, wherever the page runs (the window, or the
// browser tests' host). A name without "plugin:" is one of the application's own
// commands and goes to the command handler. A shell command "plugin:{extension}|{command}"
// is answered only when the permission table (AppConfig::allowed_commands) names it: by
// the shell itself ("event|listen", "event|unlisten", "resources|close") or by the first
// extension of that name. Refusals: "{name} not allowed" for a shell command outside the
// table, "Command {name} not found" for a name that nothing answers.
//
// Threads: set up before the first call; route() runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonio/value.hpp"
#include "shell/app_config.hpp"
#include "shell/event_hub.hpp"
#include "shell/invocation.hpp"

namespace shell {

// The page a call came from, as the shell's own commands and the extensions reach it.
class PageEnd {
 public:
  // The page's event listeners.
  virtual EventHub& events() = 0;
  // Drops the value the page holds under `rid`; false when the id names nothing.
  virtual bool close_resource(std::uint64_t rid) = 0;
  // A message to the page's channel callback `channel` (a download's progress).
  // Thread-safe.
  virtual void send_to_channel(std::uint64_t channel, std::string message_json) = 0;

 protected:
  ~PageEnd() = default;
};

class PageRouter {
 public:
  // One extension's commands: false when it has no command of that name.
  using ExtensionCommands = std::function<bool(PageEnd& page, std::string_view command, const jsonio::Value& args,
                                               const std::shared_ptr<Reply>& reply)>;

  // `config` holds the permission table and must outlive the router.
  explicit PageRouter(const AppConfig& config) : config_(config) {}

  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }
  void add_extension(std::string name, ExtensionCommands commands);

  void route(PageEnd& page, std::string name, jsonio::Value args, const std::shared_ptr<Reply>& reply) const;
  // One text the page posted ({"cmd", "args"}), read strictly first: a text that does
  // not read is refused with the reader's text and nothing runs.
  void route_message(PageEnd& page, std::string_view text, const std::shared_ptr<Reply>& reply) const;

 private:
  bool answer_own(PageEnd& page, std::string_view extension, std::string_view command, const jsonio::Value& args,
                  const std::shared_ptr<Reply>& reply) const;

  const AppConfig& config_;
  CommandHandler commands_;
  std::vector<std::pair<std::string, ExtensionCommands>> extensions_;
};

}  // namespace shell
