/*
 * Tests whether an X server answers by opening a connection and closing it at once, and looks up a
 * key's unshifted character over a connection the caller keeps open.
 */
#include "x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "keysym_text.hpp"

namespace galvon::x11 {

bool display_reachable() {
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

std::optional<std::string> unmodified_key_text(void* display, std::uint32_t keycode, unsigned group) {
  // KeyCode is one byte, so without the upper bound the cast would turn 300 into 44, another key.
  if (!display || keycode < 8 || keycode > 255) return std::nullopt;
  const KeySym symbol = XkbKeycodeToKeysym(static_cast<::Display*>(display), static_cast<KeyCode>(keycode),
                                           static_cast<int>(group), 0);
  if (symbol == NoSymbol) return std::nullopt;
  return keysym_text(static_cast<std::uint32_t>(symbol));
}

}  // namespace galvon::x11
