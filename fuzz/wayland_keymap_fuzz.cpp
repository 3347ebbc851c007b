// A compositor's keymap is outside bytes: compiling it and looking every key up must accept anything.
// The first byte picks the keysym that the lookups are given, the rest is the keymap's text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <xkbcommon/xkbcommon.h>

#include "wayland_keymap.hpp"

// libxkbcommon 1.5 leaks a few bytes inside its compiler on some malformed keymaps; that is the library's
// own, outside what the viewer can free, and must not hide a fault of the viewer's code.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): the name LeakSanitizer calls
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libxkbcommon.so";
}

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static xkb_context* const context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (size < 1 || !context) return 0;
  constexpr std::array<xkb_keysym_t, 4> kKeysyms{XKB_KEY_l, XKB_KEY_L, XKB_KEY_exclam, XKB_KEY_VoidSymbol};
  const xkb_keysym_t keysym = kKeysyms[data[0] % kKeysyms.size()];
  const std::span<const char> text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto keymap = galvon::wayland::compile_keymap(context, text);
  if (!keymap) return 0;
  for (std::uint32_t keycode = 0; keycode < 300; ++keycode) {
    const auto key = galvon::wayland::unmodified_key_text(keymap.get(), keycode, keysym);
    if (key && key->empty()) std::abort();
  }
  return 0;
}
