#pragma once
// A shell extension: its own page commands ("plugin:<name>|<command>") and hooks into the
// window's life. Every hook runs on the main thread.

#include <memory>
#include <string_view>

#include "jsonio/value.hpp"
#include "shell/invocation.hpp"

namespace shell {

class Application;

class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string_view name() const = 0;
  // false: the extension has no such command (the shell answers "Command … not found").
  virtual bool handle(Application& app, std::string_view command, const jsonio::Value& args,
                      const std::shared_ptr<Reply>& reply) = 0;
  // The web view exists, nothing is loaded yet (user scripts go in here).
  virtual void page_created(Application&) {}
  // The window exists and is about to be shown.
  virtual void window_created(Application&) {}
  // The window is closing; it still exists.
  virtual void window_closing(Application&) {}
};

}  // namespace shell
