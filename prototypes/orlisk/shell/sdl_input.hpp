#pragma once

#include <SDL.h>

#include "shell/frame_context.hpp"
#include "shell/scroll.hpp"

namespace orlisk {

// The keys pressed since the last frame.
struct KeyPresses {
  FrameInput pressed;
};

// Notes what a window event means for the next frame: key presses of the six keys the program acts on
// (by SDL keycode, the logical key of the active layout, so modifiers and Caps Lock make no difference;
// auto-repeats count) and wheel movement for the scroll smoother. `page_height` is the window's height
// in points.
void note_event(const SDL_Event& event, KeyPresses& keys, ScrollSmoother& scroll, float page_height);

// The frame's input: the keys noted since the last frame (which are then forgotten) and its scroll amount.
FrameInput take_frame_input(KeyPresses& keys, float scroll_y);

// A wheel event as the smoother counts it. SDL counts wheels in notches; a fraction of a notch comes
// from a precise device and is taken as points, kLinePoints to the notch.
ScrollEvent scroll_event_of(const SDL_MouseWheelEvent& wheel, SDL_Keymod modifiers);

}  // namespace orlisk
