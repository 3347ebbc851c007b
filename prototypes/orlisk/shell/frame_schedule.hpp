#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orlisk {

using FrameClock = std::chrono::steady_clock;

// Frames the toolkit needs after an input event before hover and click state have settled: a click
// that was pressed and released between two frames is seen as a press in one and a release in the next.
inline constexpr int kSettleFrames = 3;

// When the window's frames run, as plain data: frames run on demand, when an event arrives (and for
// kSettleFrames more), when a requested repaint falls due, and back to back while queued scroll input
// remains; between those the loop sleeps in its event wait. Time comes in from the caller.
struct FrameSchedule {
  FrameClock::duration refresh = std::chrono::microseconds(16667);  // one display refresh
  bool vsync = false;  // the buffer swap waits for the display, and so paces frames that are drawn

  bool due = true;                                  // a frame runs at the next chance
  int settle = 0;                                   // frames still to run after the last event
  std::optional<FrameClock::time_point> wake_at{};  // the earliest time a frame was asked for
  FrameClock::time_point last_start{};              // when the last frame started
  bool back_to_back = false;                        // the last frame asked for the next one at once
  bool must_draw = true;                            // the window changed: draw even what it showed before
  std::uint64_t shown = 0;                          // the fingerprint of what the window shows
};

// An event arrived: a frame is due, and the settling frames start over. A window event (exposed,
// resized, shown, ...) also makes the next frame draw whatever it holds.
void schedule_event(FrameSchedule& s, bool window_event);

// How long the loop may wait for an event before the next frame is due: zero when one is due now,
// nothing when no frame is due until an event comes.
std::optional<std::chrono::milliseconds> event_wait(const FrameSchedule& s, FrameClock::time_point now);

// Starts a frame at `now` when one is due (a requested time that has come makes one due). Gives the
// frame's time step in seconds: the time since the last frame while frames run back to back, otherwise
// one display refresh (after an idle spell the frame counts as following the last one at once). Nothing
// when no frame is due.
std::optional<float> start_frame(FrameSchedule& s, FrameClock::time_point now);

// Whether a frame whose picture has the fingerprint `picture` is to be drawn: after a window event, or
// when it differs from what the window shows. A frame that is drawn becomes what the window shows.
bool should_draw(FrameSchedule& s, std::uint64_t picture);

// What the frame just ended asked for. Only the earliest wish is kept, until its frame has run, so each
// frame states its wishes afresh (as the program does while its folder dialog runs).
struct FrameRequests {
  std::optional<std::chrono::milliseconds> repaint_after{};  // the program's request, counted from `now`
  bool scroll_queued = false;                                // queued scroll input remains
  bool drawn = false;                                        // the frame was drawn (and swapped)
};

// Ends the frame started last, at `now`. Queued scroll wants the next frame at once: a drawn frame with
// vertical sync is paced by the swap, so the next one is due straight away; otherwise the next one is
// asked for one refresh after this one started, so that a wheel notch gives the same amounts per frame,
// and steps the same number of images, everywhere. While such frames run they also settle the toolkit.
void finish_frame(FrameSchedule& s, FrameClock::time_point now, const FrameRequests& requests);

}  // namespace orlisk
