#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct xkb_context;
struct xkb_keymap;

// The keyboard map of the Wayland compositor's seat, read on a connection of the viewer's own: Qt's
// Wayland back-end gives a key's keysym with the modifiers applied and keeps its keymap to itself.
namespace galvon::wayland {

struct KeymapSource;
struct KeymapSourceDeleter {
  void operator()(KeymapSource* source) const;
};
using KeymapSourcePtr = std::unique_ptr<KeymapSource, KeymapSourceDeleter>;

// Connects to the compositor named by WAYLAND_DISPLAY (or handed over in WAYLAND_SOCKET) and waits for
// the seat's keymap: a few round trips, once. Null when there is no compositor or it offers no seat.
KeymapSourcePtr connect_keymap_source();

// The character that the key with xkb keycode `keycode` gives with no modifier applied, in the layout
// whose levels of that key hold `keysym` (the keysym the key event carried, modifiers applied), or in the
// first layout when none does. The events the compositor has already sent are taken in first, without
// waiting for more and without asking it anything, so that a keymap sent before the key is the one used
// and a busy compositor never holds the caller. Nothing for keys without a printable character, or when
// the compositor has sent no usable keymap.
std::optional<std::string> unmodified_key_text(KeymapSource& source, std::uint32_t keycode,
                                               std::uint32_t keysym);

struct KeymapFree {
  void operator()(xkb_keymap* keymap) const;
};
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapFree>;

// The keymap in the bytes a compositor sent (xkb's text format): compiled from at most all of them, up
// to the first NUL. Null when libxkbcommon refuses them.
KeymapPtr compile_keymap(xkb_context* context, std::span<const char> bytes);

// The same lookup in a given keymap.
std::optional<std::string> unmodified_key_text(xkb_keymap* keymap, std::uint32_t keycode,
                                               std::uint32_t keysym);

}  // namespace galvon::wayland
