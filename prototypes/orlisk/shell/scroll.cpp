/*
 * Turns uneven wheel and touchpad input into per-frame amounts. add_scroll sorts it into an
 * immediate and a queued part, take_frame_scroll drains both, and scroll_pending tells whether the
 * queue needs more frames.
 */
#include "shell/scroll.hpp"
#include <algorithm>
#include <cmath>

namespace orlisk {

void add_scroll(ScrollSmoother& s, const ScrollEvent& event, float page_height) {
  if (event.shift || event.zoom) return;
  switch (event.unit) {
    case ScrollUnit::Lines:
      s.queued += event.amount * kLinePoints;
      break;
    case ScrollUnit::Pages:
      s.queued += event.amount * page_height;
      break;
    case ScrollUnit::Points:
      if (std::fabs(event.amount) < kSmallPointStep) {
        s.immediate += event.amount;
      } else {
        s.queued += event.amount;
      }
      break;
  }
}

float take_frame_scroll(ScrollSmoother& s, float dt) {
  float amount = s.immediate;
  s.immediate = 0;
  // Shares alone would leave an ever smaller rest, so the last bit goes whole and scroll_pending
  // turns false.
  if (std::fabs(s.queued) < 1.0F) {
    amount += s.queued;
    s.queued = 0;
    return amount;
  }
  const float step = std::clamp(dt, 0.0F, kMaxScrollStep);
  // 90 % of what is queued goes out within kMaxScrollStep seconds, whatever the frame rate.
  const float share = 1.0F - std::pow(0.1F, step / kMaxScrollStep);
  // With 40 queued, a step of 0.1 releases 36 and leaves 4.
  const float released = s.queued * share;
  s.queued -= released;
  return amount + released;
}

bool scroll_pending(const ScrollSmoother& s) {
  return s.queued != 0.0F;
}

}  // namespace orlisk
