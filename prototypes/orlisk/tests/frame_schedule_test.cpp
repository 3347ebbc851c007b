#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "shell/frame_schedule.hpp"

namespace orlisk {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr auto kRefresh = 16ms;
const FrameClock::time_point t0 = FrameClock::now();

FrameSchedule schedule(bool vsync = false) {
  return FrameSchedule{.refresh = kRefresh, .vsync = vsync};
}

// Runs one whole frame at `at` if one is due, drawn when its picture changed; gives its time step.
std::optional<float> frame_at(FrameSchedule& s, FrameClock::time_point at, FrameRequests requests = {},
                              std::uint64_t picture = 1) {
  const auto dt = start_frame(s, at);
  if (!dt) return std::nullopt;
  requests.drawn = should_draw(s, picture);
  finish_frame(s, at, requests);
  return dt;
}

// Frames that run one after another at `at`, until the schedule waits for something.
int frames_until_idle(FrameSchedule& s, FrameClock::time_point at) {
  int frames = 0;
  while (event_wait(s, at) == milliseconds(0) && frames < 100) {
    frame_at(s, at);
    ++frames;
  }
  return frames;
}

TEST(FrameSchedule, AnEventRunsAFrameAndTheSettlingFramesThenTheLoopSleepsUntilTheNext) {
  FrameSchedule s = schedule();
  EXPECT_EQ(frames_until_idle(s, t0), 1);  // the first frame
  EXPECT_EQ(event_wait(s, t0), std::nullopt);
  EXPECT_EQ(start_frame(s, t0 + 1h), std::nullopt);

  schedule_event(s, false);
  schedule_event(s, false);  // two events before the frame: still one frame and its settling
  EXPECT_EQ(frames_until_idle(s, t0 + 1s), 1 + kSettleFrames);
  EXPECT_EQ(event_wait(s, t0 + 1s), std::nullopt);
}

TEST(FrameSchedule, ARequestedRepaintRunsAFrameWhenDueAndTheEarliestRequestWins) {
  FrameSchedule s = schedule();
  frame_at(s, t0, {.repaint_after = 50ms});
  schedule_event(s, false);
  frame_at(s, t0 + 1ms, {.repaint_after = 2s});  // an event's frame asks for a later one
  EXPECT_EQ(frames_until_idle(s, t0 + 2ms), kSettleFrames);
  EXPECT_EQ(event_wait(s, t0 + 10ms), milliseconds(40));
  EXPECT_EQ(start_frame(s, t0 + 49ms), std::nullopt);
  ASSERT_TRUE(frame_at(s, t0 + 50ms).has_value());
  EXPECT_EQ(event_wait(s, t0 + 50ms), std::nullopt);  // nothing asked for any more

  // The loop sleeps until a request falls due, rounding up: it never wakes early.
  schedule_event(s, false);
  frame_at(s, t0 + 1s, {.repaint_after = 50ms});
  frames_until_idle(s, t0 + 1s);
  EXPECT_EQ(event_wait(s, t0 + 1s + 10ms + 500us), milliseconds(40));
}

TEST(FrameSchedule, AfterAnIdleSpellAFrameCountsAsOneRefresh) {
  FrameSchedule s = schedule();
  frame_at(s, t0);
  schedule_event(s, false);
  const auto dt = frame_at(s, t0 + 5s);
  ASSERT_TRUE(dt.has_value());
  EXPECT_FLOAT_EQ(*dt, 0.016F);
}

TEST(FrameSchedule, QueuedScrollWithoutVsyncRunsFramesOneRefreshApartWithMeasuredSteps) {
  FrameSchedule s = schedule(false);
  frame_at(s, t0, {.scroll_queued = true});
  // Due one refresh after the frame started, however long the frame took.
  EXPECT_EQ(event_wait(s, t0 + 4ms), milliseconds(12));
  EXPECT_EQ(start_frame(s, t0 + 15ms), std::nullopt);
  const auto dt = frame_at(s, t0 + 20ms, {.scroll_queued = true});  // a late wake-up
  ASSERT_TRUE(dt.has_value());
  EXPECT_FLOAT_EQ(*dt, 0.020F);
  EXPECT_EQ(event_wait(s, t0 + 20ms), milliseconds(16));
  // The queue has run dry in this frame: the loop sleeps afterwards.
  const auto last = frame_at(s, t0 + 36ms);
  ASSERT_TRUE(last.has_value());
  EXPECT_FLOAT_EQ(*last, 0.016F);
  EXPECT_EQ(event_wait(s, t0 + 36ms), std::nullopt);
}

TEST(FrameSchedule, QueuedScrollWithVsyncRunsFramesAtOnceWhileTheyAreDrawn) {
  FrameSchedule s = schedule(true);
  frame_at(s, t0, {.scroll_queued = true}, 1);
  EXPECT_EQ(event_wait(s, t0), milliseconds(0));                       // the swap paces it
  const auto dt = frame_at(s, t0 + 17ms, {.scroll_queued = true}, 1);  // same picture: not drawn
  ASSERT_TRUE(dt.has_value());
  EXPECT_FLOAT_EQ(*dt, 0.017F);
  // Not drawn, so no swap waited: the schedule spaces the next frame itself.
  EXPECT_EQ(event_wait(s, t0 + 17ms), milliseconds(16));
}

TEST(FrameSchedule, OnlyAChangedPictureOrAWindowEventIsDrawn) {
  FrameSchedule s = schedule();
  EXPECT_TRUE(should_draw(s, 7));  // the first frame
  EXPECT_FALSE(should_draw(s, 7));
  EXPECT_TRUE(should_draw(s, 8));
  schedule_event(s, false);  // input alone draws nothing new
  EXPECT_FALSE(should_draw(s, 8));
  schedule_event(s, true);  // exposed, resized, ...: drawn again
  EXPECT_TRUE(should_draw(s, 8));
  EXPECT_FALSE(should_draw(s, 8));
}

}  // namespace
}  // namespace orlisk
