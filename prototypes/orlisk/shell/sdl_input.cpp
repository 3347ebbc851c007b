#include "shell/sdl_input.hpp"
#include <cmath>

namespace orlisk {

void note_event(const SDL_Event& event, KeyPresses& keys, ScrollSmoother& scroll, float page_height) {
  if (event.type == SDL_KEYDOWN) {
    FrameInput& p = keys.pressed;
    switch (event.key.keysym.sym) {
      case SDLK_LEFT:
        p.left = true;
        break;
      case SDLK_h:
        p.h = true;
        break;
      case SDLK_RIGHT:
        p.right = true;
        break;
      case SDLK_l:
        p.l = true;
        break;
      case SDLK_o:
        p.o = true;
        break;
      case SDLK_q:
        p.q = true;
        break;
      default:
        break;
    }
  } else if (event.type == SDL_MOUSEWHEEL) {
    add_scroll(scroll, scroll_event_of(event.wheel, SDL_GetModState()), page_height);
  }
}

FrameInput take_frame_input(KeyPresses& keys, float scroll_y) {
  FrameInput input = keys.pressed;
  input.scroll_y = scroll_y;
  keys.pressed = FrameInput{};
  return input;
}

ScrollEvent scroll_event_of(const SDL_MouseWheelEvent& wheel, SDL_Keymod modifiers) {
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
