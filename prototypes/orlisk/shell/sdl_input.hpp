#pragma once

#include <SDL.h>

#include "shell/frame_context.hpp"
#include "shell/scroll.hpp"

namespace orlisk {

// The frame keys pressed since the last frame, and the modifiers held as of the latest key event.
struct KeyPresses {
  FrameInput pressed;
  Uint16 modifiers = KMOD_NONE;
};

// Notes what a window event means for the next frame: presses of the keys in kFrameKeys (auto-repeats
// count) and wheel movement for the scroll smoother. A wheel event is judged by the modifiers of the key
// events before it in the queue, not by the keyboard's state when it is handled: a notch that follows the
// release of Shift scrolls. `page_height` is the window's height in points.
void note_event(const SDL_Event& event, KeyPresses& keys, ScrollSmoother& scroll, float page_height);

// The frame's input: the keys noted since the last frame (which are then forgotten) and its scroll amount.
FrameInput take_frame_input(KeyPresses& keys, float scroll_y);

// A wheel event as the smoother counts it. SDL counts wheels in notches; a fraction of a notch comes
// from a precise device and is taken as points, kLinePoints to the notch.
ScrollEvent scroll_event_of(const SDL_MouseWheelEvent& wheel, Uint16 modifiers);

}  // namespace orlisk
