#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The few Xlib calls the runtime makes, kept apart because Xlib's macros (Status, Bool, None) clash with
// Qt's headers.
namespace galvon::x11 {

// True when the X display named by DISPLAY accepts a connection.
bool display_reachable();

// The character that X keycode `keycode` gives at the first shift level of layout group `group` (the
// key with no modifier applied), from the keyboard map of the open connection `display` (a Display*).
// Nothing for keys without a printable character.
std::optional<std::string> unmodified_key_text(void* display, std::uint32_t keycode, unsigned group);

}  // namespace galvon::x11
