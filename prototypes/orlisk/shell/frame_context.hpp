#pragma once

#include <chrono>
#include <optional>

#include <SDL_keycode.h>

#include "shell/fonts.hpp"
#include "shell/textures.hpp"

namespace orlisk {

// What the window saw during one frame, copied out before the frame acts on any of it.
struct FrameInput {
  // Keys with at least one press event in the frame (auto-repeats included), each set by its row of
  // kFrameKeys below.
  bool left = false;
  bool h = false;
  bool right = false;
  bool l = false;  // NOLINT(misc-confusable-identifiers): the key's own letter, beside h
  bool o = false;
  bool q = false;
  float scroll_y = 0;  // smoothed vertical scroll in points; positive moves the content down
};

// A key the frame acts on and the flag that a press of it sets.
struct FrameKey {
  SDL_Keycode key;
  bool FrameInput::*flag;
};

// Every key the window collects for the frame. Keycodes are the logical keys of the active layout, so
// the letters match whatever the modifiers and Caps Lock; a key not listed here never reaches the frame.
inline constexpr FrameKey kFrameKeys[] = {
    {SDLK_LEFT, &FrameInput::left}, {SDLK_h, &FrameInput::h}, {SDLK_RIGHT, &FrameInput::right},
    {SDLK_l, &FrameInput::l},       {SDLK_o, &FrameInput::o}, {SDLK_q, &FrameInput::q},
};

// The window's side of one frame, as the program's frame function gets it.
struct FrameContext {
  TextureRegistry& textures;
  const Fonts& fonts;
  FrameInput input;
  std::optional<std::chrono::milliseconds> repaint_after;  // the earliest request of this frame
};

// Asks for another frame within `delay` at the latest, even without input. The earliest request wins.
void request_repaint_after(FrameContext& context, std::chrono::milliseconds delay);

// What the frame function tells the window to do next.
enum class FrameOutcome {
  Continue,
  EndProcess,  // end the process at once with status 0
};

}  // namespace orlisk
