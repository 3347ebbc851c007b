#include "x11.hpp"
#include <array>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

namespace galvon::x11 {

bool display_reachable() {
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

std::optional<std::string> unmodified_key_text(void* display, std::uint32_t keycode, unsigned group) {
  if (!display || keycode < 8 || keycode > 255) return std::nullopt;
  const KeySym symbol = XkbKeycodeToKeysym(static_cast<::Display*>(display), static_cast<KeyCode>(keycode),
                                           static_cast<int>(group), 0);
  if (symbol == NoSymbol) return std::nullopt;
  std::array<char, 8> text{};
  const int length = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(symbol), text.data(), text.size());
  // Control characters (Return, Tab, Escape have keysyms that map to them) are not character keys.
  if (length <= 1 || static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(length - 1));
}

}  // namespace galvon::x11
