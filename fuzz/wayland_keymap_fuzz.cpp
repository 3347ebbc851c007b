// The viewer's own handling of the keymap a compositor sends: taking the text up to its first NUL from
// whatever bytes arrive, and looking any key and keysym up in the compiled map.
//
// The text itself is compiled by libxkbcommon, which Qt's Wayland back-end also runs on the same bytes in
// this process; fed mutated keymaps, libxkbcommon 1.5 writes through a null pointer inside its compiler.
// So the keymaps compiled here are well-formed ones that the library wrote itself for a few layouts, and
// the input chooses the layout, the bytes that follow the terminating NUL, and the keys and keysyms.
// Input: one byte for the layout, then eight bytes per lookup (keycode, keysym; little-endian) as long as
// they last, and after a 0xff byte the trailing bytes that follow the keymap's NUL.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "wayland_keymap.hpp"

namespace {

struct ContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

// The text libxkbcommon writes for the evdev rules with `layout`, and the keymap compiled from it.
struct Layout {
  std::string text;
  galvon::wayland::KeymapPtr keymap;
};

std::vector<Layout> make_layouts() {
  const std::unique_ptr<xkb_context, ContextFree> system(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  std::vector<Layout> layouts;
  for (const char* layout : {"us", "us,ru", "de", "fr,il", "jp"}) {
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    const galvon::wayland::KeymapPtr compiled(
        xkb_keymap_new_from_names(system.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!compiled) std::abort();
    char* text = xkb_keymap_get_as_string(compiled.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) std::abort();
    layouts.push_back({text, nullptr});
    std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
  }
  return layouts;
}

std::uint32_t little_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A compositor's context: no include may make the compiler read files.
  static xkb_context* const context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  static std::vector<Layout> layouts = [] {
    auto made = make_layouts();
    for (auto& layout : made) {
      layout.keymap = galvon::wayland::compile_keymap(context, layout.text);
      if (!layout.keymap) std::abort();  // the library's own text must compile in a compositor's context
    }
    return made;
  }();
  if (size < 1 || context == nullptr) return 0;
  const Layout& layout = layouts[data[0] % layouts.size()];

  const std::span<const std::uint8_t> rest = std::span(data, size).subspan(1);
  const auto marker = std::find(rest.begin(), rest.end(), std::uint8_t{0xff});
  const std::span<const std::uint8_t> lookups(rest.begin(), marker);
  const std::span<const std::uint8_t> trailing =
      marker == rest.end() ? std::span<const std::uint8_t>() : std::span(marker + 1, rest.end());

  // The bytes as they arrive: the text, its NUL, then anything. Only the text may be compiled.
  std::vector<char> sent(layout.text.begin(), layout.text.end());
  sent.push_back('\0');
  sent.insert(sent.end(), trailing.begin(), trailing.end());
  const auto keymap = galvon::wayland::compile_keymap(context, sent);
  if (!keymap) std::abort();

  for (std::size_t i = 0; i + 8 <= lookups.size(); i += 8) {
    const std::uint32_t keycode = little_endian(&lookups[i]);
    const std::uint32_t keysym = little_endian(&lookups[i + 4]);
    const auto key = galvon::wayland::unmodified_key_text(keymap.get(), keycode, keysym);
    if (key && key->empty()) std::abort();
    // What follows the NUL changes nothing.
    if (key != galvon::wayland::unmodified_key_text(layout.keymap.get(), keycode, keysym)) std::abort();
  }
  return 0;
}
