#pragma once
// Calls into the dispatcher as the shell makes them, with a reply that records its one
// answer and a bounded wait for it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "app/dispatch_command.hpp"
#include "jsonio/parser.hpp"
#include "shell/invocation.hpp"

namespace testing_support {

struct Answered {
  bool ok = false;
  std::string text;
  bool operator==(const Answered&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answered& a) {
  return os << (a.ok ? "ok " : "error ") << a.text;
}

// One call's answer, filled in by the reply from whichever thread answers. Copies share it.
class AnswerSlot {
 public:
  std::shared_ptr<shell::Reply> reply() const {
    return std::make_shared<shell::Reply>([s = shared_](bool ok, std::string text) {
      std::lock_guard g(s->mutex);
      s->answer = Answered{ok, std::move(text)};
      s->cv.notify_all();
    });
  }
  bool answered() const {
    std::lock_guard g(shared_->mutex);
    return shared_->answer.has_value();
  }
  // Gives up after 20 s: only a hang takes that long.
  Answered wait() const {
    std::unique_lock g(shared_->mutex);
    if (!shared_->cv.wait_for(g, std::chrono::seconds(20), [this] { return shared_->answer.has_value(); }))
      throw std::runtime_error("the call was never answered");
    return *shared_->answer;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answered> answer;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

inline jsonio::Value args_of(const std::string& json) {
  auto parsed = jsonio::parse(json);
  if (!parsed) throw std::runtime_error("bad test arguments: " + parsed.error().display());
  return std::move(parsed).value();
}

// Starts one call; the slot gets its answer. Not handled: the slot is answered with
// "(not handled)", as the shell answers such calls itself.
inline bool start_call(const app::DispatchContext& ctx, const std::string& name, const std::string& args_json,
                       const AnswerSlot& slot) {
  shell::Invocation call{name, args_of(args_json), slot.reply()};
  const bool handled = app::dispatch_command(ctx, call);
  if (!handled) call.reply->reject("(not handled)");
  return handled;
}

// Sends one call and waits for its answer; none when no command has that name.
inline std::optional<Answered> call(const app::DispatchContext& ctx, const std::string& name,
                                    const std::string& args_json = "{}") {
  AnswerSlot slot;
  if (!start_call(ctx, name, args_json, slot)) return std::nullopt;
  return slot.wait();
}

}  // namespace testing_support
