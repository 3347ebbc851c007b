#include "wayland_keymap.hpp"
#include <cstring>
#include <span>

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "keysym_text.hpp"

namespace galvon::wayland {

namespace {

template <auto destroy>
struct Destroy {
  template <typename T>
  void operator()(T* p) const {
    destroy(p);
  }
};

using Display = std::unique_ptr<wl_display, Destroy<wl_display_disconnect>>;
using Registry = std::unique_ptr<wl_registry, Destroy<wl_registry_destroy>>;
using Seat = std::unique_ptr<wl_seat, Destroy<wl_seat_destroy>>;
using Keyboard = std::unique_ptr<wl_keyboard, Destroy<wl_keyboard_destroy>>;
using Context = std::unique_ptr<xkb_context, Destroy<xkb_context_unref>>;

}  // namespace

void KeymapFree::operator()(xkb_keymap* keymap) const {
  xkb_keymap_unref(keymap);
}

KeymapPtr compile_keymap(xkb_context* context, std::span<const char> bytes) {
  if (!context || bytes.empty()) return nullptr;
  // The bytes need not end in a NUL, so the search for one is bounded by the span: the six bytes
  // "abc\0xy" give length 3, and six bytes without a NUL give 6.
  const std::size_t length = ::strnlen(bytes.data(), bytes.size());
  return KeymapPtr(xkb_keymap_new_from_buffer(context, bytes.data(), length, XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// Members are destroyed in the reverse order of their declaration: the proxies before the connection.
struct KeymapSource {
  Display display;
  // A compositor's keymap is complete in itself: no include may make the compiler read files.
  Context context{xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES)};
  Registry registry{};
  Seat seat{};
  Keyboard keyboard{};
  KeymapPtr keymap{};
  bool broken = false;  // the connection failed: the last keymap stays
};

// Defined here because the header only declares KeymapSource, and delete needs the complete type
// to run the members' destructors.
void KeymapSourceDeleter::operator()(KeymapSource* source) const {
  delete source;  // NOLINT(cppcoreguidelines-owning-memory): the deleter of its one owner
}

namespace {

// The compositor's keymap is outside input: it is mapped read-only only when the file holds the size the
// compositor gave (reading past a file's end would fault), and compiled from no more than that size.
void on_keymap(void* data, wl_keyboard* /*keyboard*/, std::uint32_t format, std::int32_t fd,
               std::uint32_t size) {
  auto& source = *static_cast<KeymapSource*>(data);
  struct stat file {};
  // The sign is checked before the cast, which would turn a negative size into a huge one. A
  // 4096-byte file announced as 5000 bytes is not whole and is never mapped.
  const bool whole = ::fstat(fd, &file) == 0 && file.st_size >= 0 &&
                     static_cast<std::uint64_t>(file.st_size) >= static_cast<std::uint64_t>(size);
  // A zero size is left out because mmap refuses an empty mapping. Whatever is refused here, the
  // descriptor belongs to this handler and is still closed at the end.
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && whole && source.context) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      KeymapPtr keymap = compile_keymap(source.context.get(), {static_cast<const char*>(mapped), size});
      ::munmap(mapped, size);
      // A keymap that does not compile leaves the previous one in place.
      if (keymap) source.keymap = std::move(keymap);
    }
  }
  ::close(fd);
}

// libwayland aborts when an event arrives whose listener entry is null, so events of no use here
// still get an empty function.
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

// The entries are matched by position to the protocol's event order. libwayland keeps the pointer,
// not a copy, so the table must outlive the keyboard.
const wl_keyboard_listener keyboard_listener{on_keymap, on_enter,     on_leave,
                                             on_key,    on_modifiers, on_repeat_info};

void on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& source = *static_cast<KeymapSource*>(data);
  // The capabilities are a bit mask and may be sent again: a value with only the pointer bit is
  // ignored, and a second one with the keyboard bit does not create a second keyboard.
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0 || source.keyboard) return;
  source.keyboard.reset(wl_seat_get_keyboard(seat));
  // Added before control returns to the dispatch loop: an event for a proxy without a listener is
  // dropped, and the keymap would be lost.
  if (source.keyboard) wl_keyboard_add_listener(source.keyboard.get(), &keyboard_listener, &source);
}

void on_seat_name(void*, wl_seat*, const char*) {}

const wl_seat_listener seat_listener{on_capabilities, on_seat_name};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto& source = *static_cast<KeymapSource*>(data);
  // The first seat announced is kept and later ones are ignored.
  if (source.seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
  // Version 1 has everything needed here: the capabilities, and the keyboard's keymap event.
  source.seat.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
  if (source.seat) wl_seat_add_listener(source.seat.get(), &seat_listener, &source);
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener{on_global, on_global_remove};

void round_trip(KeymapSource& source) {
  if (!source.broken && wl_display_roundtrip(source.display.get()) < 0) source.broken = true;
}

// Handles the events already on the connection, reading what the socket holds without waiting. This
// connection sends nothing after it has connected, so there is nothing to flush first.
void take_sent_events(KeymapSource& source) {
  if (source.broken) return;
  wl_display* display = source.display.get();
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) {
      source.broken = true;
      return;
    }
  }
  pollfd socket{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&socket, 1, 0) > 0) {
    // libwayland reads with MSG_DONTWAIT: this takes what is there and returns.
    if (wl_display_read_events(display) < 0) source.broken = true;
  } else {
    wl_display_cancel_read(display);
  }
  if (!source.broken && wl_display_dispatch_pending(display) < 0) source.broken = true;
}

}  // namespace

KeymapSourcePtr connect_keymap_source() {
  Display display{wl_display_connect(nullptr)};
  if (!display) return nullptr;
  KeymapSourcePtr source(new KeymapSource{std::move(display)});  // NOLINT(cppcoreguidelines-owning-memory)
  if (!source->context) return nullptr;
  source->registry.reset(wl_display_get_registry(source->display.get()));
  if (!source->registry) return nullptr;
  wl_registry_add_listener(source->registry.get(), &registry_listener, source.get());
  // The globals, then the seat's capabilities, then the keyboard's keymap.
  for (int i = 0; i < 3; ++i)
    round_trip(*source);
  if (source->broken || !source->keymap) return nullptr;
  return source;
}

std::optional<std::string> unmodified_key_text(KeymapSource& source, std::uint32_t keycode,
                                               std::uint32_t keysym) {
  take_sent_events(source);
  return unmodified_key_text(source.keymap.get(), keycode, keysym);
}

std::optional<std::string> unmodified_key_text(xkb_keymap* keymap, std::uint32_t keycode,
                                               std::uint32_t keysym) {
  if (!keymap) return std::nullopt;
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
  if (layouts == 0) return std::nullopt;
  // The span points into memory owned by the keymap and holds no copy. A count of zero or less
  // becomes an empty span.
  auto syms_at = [&](xkb_layout_index_t layout, xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms);
    return std::span<const xkb_keysym_t>(syms, count > 0 ? static_cast<std::size_t>(count) : 0);
  };
  xkb_layout_index_t chosen = 0;
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    bool found = false;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, layout);
    // Every level is searched because the event's keysym has modifiers applied: on a US layout
    // Shift+1 carries exclam, found at level 1, while the answer, the digit 1, is at level 0.
    for (xkb_level_index_t level = 0; level < levels && !found; ++level)
      for (const xkb_keysym_t s : syms_at(layout, level))
        found = found || s == keysym;
    // The lowest matching layout wins. With US first and Russian second, a Cyrillic keysym is
    // missing from layout 0 and selects layout 1.
    if (found) {
      chosen = layout;
      break;
    }
  }
  const auto unmodified = syms_at(chosen, 0);
  // A level may hold no keysym or several; neither stands for one character.
  if (unmodified.size() != 1) return std::nullopt;
  return keysym_text(unmodified.front());
}

}  // namespace galvon::wayland
