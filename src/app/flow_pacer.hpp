#pragma once
// How the proxy's flows reach a page that may not keep up. Flows go to the page one by one
// while it keeps up: at most kFlowsPerWindow in each kFlowWindow, and only while fewer than
// kPageBehind deliveries wait for the page. Past that the pacer turns stale: later flows
// are left out (the flow log holds them) until one "proxy-flows-stale" notice tells the
// page to re-read the log, at most once per kNoticeEvery. The notice also carries how many
// flows the recorder dropped, and a change of that number makes the pacer stale as well.
// One pump owns it; not thread-safe. Times are given, so the rules run without a clock.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace app {

class FlowPacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kFlowsPerWindow = 50;
  static constexpr std::chrono::milliseconds kFlowWindow{250};
  static constexpr std::size_t kPageBehind = 64;
  static constexpr std::chrono::milliseconds kNoticeEvery{1000};

  // Whether a flow stored now goes to the page as itself; `backlog` is what waits for the page.
  bool admit(Clock::time_point now, std::size_t backlog);
  // Flows the proxy dropped on their way here (its channel was full), counted so far.
  void note_refused(std::uint64_t refused);
  // Flows the recorder dropped, counted so far.
  void note_not_recorded(std::uint64_t not_recorded);

  bool stale() const { return stale_; }
  // Whether the re-read notice should go now; when it does, call noticed().
  bool notice_due(Clock::time_point now, std::size_t backlog) const;
  // The notice went: flows go one by one again from here. Returns the recorder's count to send.
  std::uint64_t noticed(Clock::time_point now);

 private:
  bool stale_ = false;
  Clock::time_point window_start_{};
  std::size_t in_window_ = 0;
  bool noticed_once_ = false;
  Clock::time_point last_notice_{};
  std::uint64_t refused_seen_ = 0;
  std::uint64_t not_recorded_ = 0;
  std::uint64_t not_recorded_told_ = 0;
};

}  // namespace app
