#include "shell/frame_schedule.hpp"
#include <algorithm>

namespace orlisk {
namespace {

void wake_by(FrameSchedule& s, FrameClock::time_point at) {
  s.wake_at = s.wake_at ? std::min(*s.wake_at, at) : at;
}

}  // namespace

void schedule_event(FrameSchedule& s, bool window_event) {
  s.due = true;
  s.settle = kSettleFrames;
  if (window_event) s.must_draw = true;
}

std::optional<std::chrono::milliseconds> event_wait(const FrameSchedule& s, FrameClock::time_point now) {
  if (s.due) return std::chrono::milliseconds(0);
  if (!s.wake_at) return std::nullopt;
  // Rounded up: waking a little early would only find nothing due and wait again.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(*s.wake_at - now),
                  std::chrono::milliseconds(0));
}

std::optional<float> start_frame(FrameSchedule& s, FrameClock::time_point now) {
  if (s.wake_at && *s.wake_at <= now) {
    s.wake_at.reset();
    s.due = true;
  }
  if (!s.due) return std::nullopt;
  const FrameClock::duration step = s.back_to_back ? now - s.last_start : s.refresh;
  s.last_start = now;
  return std::chrono::duration<float>(step).count();
}

bool should_draw(FrameSchedule& s, std::uint64_t picture) {
  if (!s.must_draw && picture == s.shown) return false;
  s.must_draw = false;
  s.shown = picture;
  return true;
}

void finish_frame(FrameSchedule& s, FrameClock::time_point now, const FrameRequests& requests) {
  if (requests.repaint_after) wake_by(s, now + *requests.repaint_after);
  s.back_to_back = requests.scroll_queued;
  const bool swap_paced = s.vsync && requests.drawn;
  if (s.back_to_back && !swap_paced) wake_by(s, s.last_start + s.refresh);
  // Running the settling frames at once between paced scroll frames would squeeze in tiny time steps and
  // change how far a notch goes.
  s.due = s.back_to_back ? swap_paced : s.settle > 0;
  s.settle = std::max(s.settle - 1, 0);
}

}  // namespace orlisk
