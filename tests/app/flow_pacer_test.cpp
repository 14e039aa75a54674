// When the proxy's flows go to the page one by one and when the page is told to re-read the
// flow log instead, on given times.
#include "app/flow_pacer.hpp"

#include <gtest/gtest.h>

namespace {

using app::FlowPacer;
using namespace std::chrono_literals;

const FlowPacer::Clock::time_point t0 = FlowPacer::Clock::time_point{} + 1h;

TEST(FlowPacer, AFlowBurstPastTheWindowGoesStaleUntilOneNoticeThenFlowsGoAgain) {
  FlowPacer p;
  for (std::size_t i = 0; i < FlowPacer::kFlowsPerWindow; ++i) ASSERT_TRUE(p.admit(t0, 0)) << i;
  EXPECT_FALSE(p.stale());
  EXPECT_FALSE(p.admit(t0 + 1ms, 0));
  EXPECT_TRUE(p.stale());
  // A new window does not end it: only the re-read does.
  EXPECT_FALSE(p.admit(t0 + FlowPacer::kFlowWindow * 3, 0));
  ASSERT_TRUE(p.notice_due(t0 + 1s, 0));
  EXPECT_EQ(p.noticed(t0 + 1s), 0u);
  EXPECT_FALSE(p.stale());
  EXPECT_FALSE(p.notice_due(t0 + 1s, 0));
  EXPECT_TRUE(p.admit(t0 + 1s, 0));
}

TEST(FlowPacer, APageThatIsBehindGetsNoFlowAndNoNoticeUntilItCatchesUp) {
  FlowPacer p;
  EXPECT_TRUE(p.admit(t0, FlowPacer::kPageBehind - 1));
  EXPECT_FALSE(p.admit(t0, FlowPacer::kPageBehind));
  EXPECT_FALSE(p.notice_due(t0 + 5s, FlowPacer::kPageBehind));
  EXPECT_TRUE(p.notice_due(t0 + 5s, 0));
}

TEST(FlowPacer, NoticesComeAtMostOncePerIntervalHoweverOftenFlowsAreLeftOut) {
  FlowPacer p;
  p.note_refused(1);
  ASSERT_TRUE(p.notice_due(t0, 0));
  p.noticed(t0);
  p.note_refused(1);  // nothing new
  EXPECT_FALSE(p.stale());
  p.note_refused(5);
  EXPECT_TRUE(p.stale());
  EXPECT_FALSE(p.notice_due(t0 + FlowPacer::kNoticeEvery - 1ms, 0));
  EXPECT_TRUE(p.notice_due(t0 + FlowPacer::kNoticeEvery, 0));
}

TEST(FlowPacer, ANewCountOfUnrecordedFlowsIsToldOnceWithTheLatestNumber) {
  FlowPacer p;
  p.note_not_recorded(0);
  EXPECT_FALSE(p.stale());
  p.note_not_recorded(3);
  p.note_not_recorded(7);
  ASSERT_TRUE(p.notice_due(t0, 0));
  EXPECT_EQ(p.noticed(t0), 7u);
  p.note_not_recorded(7);
  EXPECT_FALSE(p.stale());
  EXPECT_TRUE(p.admit(t0, 0));
}

}  // namespace
