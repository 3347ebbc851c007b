#pragma once

namespace orlisk {

// How a wheel or touchpad event counts its movement.
enum class ScrollUnit {
  Lines,   // wheel notches
  Pages,   // whole pages
  Points,  // precise deltas, already in points (touchpads)
};

// One scroll event as the window system delivered it. Positive `amount` means the content is to move
// down, which is what turning the wheel away from the user produces.
struct ScrollEvent {
  ScrollUnit unit = ScrollUnit::Lines;
  float amount = 0;
  bool shift = false;  // Shift held: horizontal scrolling
  bool zoom = false;   // Ctrl or Command held: zoom
};

// The vertical scroll input waiting to be handed to frames.
struct ScrollSmoother {
  float immediate = 0;  // goes out whole in the next frame
  float queued = 0;     // released over the following frames
};

inline constexpr float kLinePoints = 40.0F;     // one wheel notch
inline constexpr float kSmallPointStep = 8.0F;  // precise input below this per event is not smoothed
inline constexpr float kMaxScrollStep = 0.1F;   // seconds: longer frame steps count as this long

// Adds one event. Lines count kLinePoints each and pages `page_height` each; precise input under
// kSmallPointStep goes out in the next frame at once, everything else is queued. Horizontal and zoom
// input never reaches the vertical amount.
void add_scroll(ScrollSmoother& s, const ScrollEvent& event, float page_height);

// The vertical amount of one frame whose time step is `dt` seconds (capped at kMaxScrollStep): all of the
// immediate input plus the share 1 - 0.1^(dt / 0.1) of the queue, or the whole queue once less than one
// point is left in it.
float take_frame_scroll(ScrollSmoother& s, float dt);

// True while queued input remains, so that the caller keeps running frames.
bool scroll_pending(const ScrollSmoother& s);

}  // namespace orlisk
