/*
 * Converts a keysym in a small stack buffer and filters out unprintable results.
 */
#include "keysym_text.hpp"
#include <array>

#include <xkbcommon/xkbcommon.h>

namespace galvon {

std::optional<std::string> keysym_text(std::uint32_t keysym) {
  std::array<char, 8> text{};
  const int length = xkb_keysym_to_utf8(keysym, text.data(), text.size());
  // The length counts the closing NUL, so 1 means empty text.
  if (length <= 1 || static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(length - 1));
}

}  // namespace galvon
