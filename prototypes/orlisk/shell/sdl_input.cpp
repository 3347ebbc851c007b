#include "shell/sdl_input.hpp"
#include <cmath>

namespace orlisk {

void note_event(const SDL_Event& event, KeyPresses& keys, ScrollSmoother& scroll, float page_height) {
  switch (event.type) {
    case SDL_KEYDOWN:
      for (const FrameKey& k : kFrameKeys) {
        if (event.key.keysym.sym == k.key) keys.pressed.*k.flag = true;
      }
      keys.modifiers = event.key.keysym.mod;
      break;
    case SDL_KEYUP:
      keys.modifiers = event.key.keysym.mod;
      break;
    case SDL_MOUSEWHEEL:
      add_scroll(scroll, scroll_event_of(event.wheel, keys.modifiers), page_height);
      break;
    default:
      break;
  }
}

FrameInput take_frame_input(KeyPresses& keys, float scroll_y) {
  FrameInput input = keys.pressed;
  input.scroll_y = scroll_y;
  keys.pressed = FrameInput{};
  return input;
}

ScrollEvent scroll_event_of(const SDL_MouseWheelEvent& wheel, Uint16 modifiers) {
  // A flipped ("natural") wheel already comes flipped, which is the direction the user wants the
  // content to move, so it is taken as it is.
  const float amount = wheel.preciseY;
  ScrollEvent event;
  if (amount == std::trunc(amount)) {
    event.unit = ScrollUnit::Lines;
    event.amount = amount;
  } else {
    event.unit = ScrollUnit::Points;
    event.amount = amount * kLinePoints;
  }
  event.shift = (modifiers & KMOD_SHIFT) != 0;
  event.zoom = (modifiers & (KMOD_CTRL | KMOD_GUI)) != 0;
  return event;
}

}  // namespace orlisk
