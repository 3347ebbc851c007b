#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace galvon {

// The character of an xkb keysym as UTF-8; nothing for keysyms without one and for those that map to a
// control character (Return, Tab, Escape, Delete).
std::optional<std::string> keysym_text(std::uint32_t keysym);

}  // namespace galvon
