#pragma once
// Stand-ins for the window shell and the proxy that record what the commands sent them.

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"

namespace testing_support {

class RecordingApp : public commands::AppHandle {
 public:
  rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) override {
    if (on_emit) on_emit(event, payload);
    std::lock_guard g(mutex_);
    // Written as the shell writes it: text from a server may hold invalid UTF-8.
    sent_.push_back(std::string(event) + " " + jsonio::dump_compact(payload));
    return {};
  }
  // Called on every emit, on the sender's thread, before the event is recorded: a test
  // looks at what is true at that moment. Set it before the commands run.
  std::function<void(std::string_view event, const jsonio::ordered_json& payload)> on_emit;
  // "event {payload}" in the order sent.
  std::vector<std::string> sent() {
    std::lock_guard g(mutex_);
    return sent_;
  }

  // Records the URL; fails with `open_failure` when one is set, as a desktop without a
  // browser would.
  rt::Result<void, std::string> open_url(std::string_view url) override {
    std::lock_guard g(mutex_);
    opened_.emplace_back(url);
    if (open_failure) return rt::err(*open_failure);
    return {};
  }
  std::vector<std::string> opened() {
    std::lock_guard g(mutex_);
    return opened_;
  }
  std::optional<std::string> open_failure;

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
  std::vector<std::string> opened_;
};

// The proxy's route table as one line: each server's name, "+" when connected, then a blank.
inline std::string route_line(const commands::AppState& state) {
  std::string line;
  for (const auto& r : state.proxy.routes()) line += r.name + (r.status == "connected" ? "+ " : " ");
  return line;
}
// How many times the table was built from the server list.
inline std::uint64_t route_builds(const commands::AppState& state) { return state.server_list_reads.load(); }

}  // namespace testing_support
