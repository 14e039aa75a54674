#pragma once
// One call from the page: a command name, its argument object and the way back.
//
// A Reply is answered exactly once, from any thread: the first resolve or reject wins and
// later ones are ignored. The answer is handed to the deliver function given at creation
// (the shell queues it for the main thread). A Reply destroyed without an answer (its
// task was dropped when the runtime stopped at exit) rejects the call, so the page never
// waits forever.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "jsonio/value.hpp"

namespace shell {

class Reply {
 public:
  // ok: `text` is the result as JSON text; not ok: `text` is the error message.
  using Deliver = std::function<void(bool ok, std::string text)>;

  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // How a call whose reply was dropped unanswered is refused.
  static constexpr const char* kDroppedText = "cancelled: the application is closing";

  void resolve_json(std::string json_text) { answer(true, std::move(json_text)); }
  void reject(std::string message) { answer(false, std::move(message)); }
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, std::string text);

  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string name;
  jsonio::Value args;  // always an object
  std::shared_ptr<Reply> reply;
};

// The handler of the page's own commands: false when no command has that name, and
// then the shell answers "Command {name} not found" itself.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace shell
