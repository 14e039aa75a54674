#include "app/flow_pacer.hpp"

namespace app {

bool FlowPacer::admit(Clock::time_point now, std::size_t backlog) {
  // Once stale, every later flow waits for the re-read too: one shown after a gap would
  // look like the whole story.
  if (stale_) return false;
  if (now - window_start_ >= kFlowWindow) {
    window_start_ = now;
    in_window_ = 0;
  }
  if (in_window_ >= kFlowsPerWindow || backlog >= kPageBehind) {
    stale_ = true;
    return false;
  }
  ++in_window_;
  return true;
}

void FlowPacer::note_refused(std::uint64_t refused) {
  if (refused == refused_seen_) return;
  refused_seen_ = refused;
  stale_ = true;
}

void FlowPacer::note_not_recorded(std::uint64_t not_recorded) {
  not_recorded_ = not_recorded;
  if (not_recorded_ != not_recorded_told_) stale_ = true;
}

bool FlowPacer::notice_due(Clock::time_point now, std::size_t backlog) const {
  if (!stale_ || backlog >= kPageBehind) return false;
  return !noticed_once_ || now - last_notice_ >= kNoticeEvery;
}

std::uint64_t FlowPacer::noticed(Clock::time_point now) {
  stale_ = false;
  noticed_once_ = true;
  last_notice_ = now;
  window_start_ = now;
  in_window_ = 0;
  not_recorded_told_ = not_recorded_;
  return not_recorded_;
}

}  // namespace app
