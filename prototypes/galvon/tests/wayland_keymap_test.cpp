#include "wayland_keymap.hpp"
#include <memory>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

namespace galvon::wayland {
namespace {

struct ContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

KeymapPtr keymap(const char* layout) {
  const std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  return KeymapPtr(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// xkb keycodes: the evdev code plus 8.
constexpr std::uint32_t key_l = 46, key_1 = 10, key_return = 36, key_q = 24;

TEST(UnmodifiedKeyText, IsTheFirstLevelOfTheLayoutThatGaveTheKeysym) {
  const auto us_ru = keymap("us,ru");
  ASSERT_TRUE(us_ru);
  struct Case {
    std::uint32_t keycode;
    xkb_keysym_t keysym;
    const char* text;
  };
  const Case cases[] = {
      {key_l, XKB_KEY_L, "l"},            // Shift
      {key_l, XKB_KEY_l, "l"},            // none, or Ctrl
      {key_1, XKB_KEY_exclam, "1"},       // Shift on a key that is not a letter
      {key_l, XKB_KEY_Cyrillic_DE, "д"},  // Shift in the second layout
      {key_q, XKB_KEY_Cyrillic_shorti, "й"},
      {key_l, XKB_KEY_VoidSymbol, "l"},  // a keysym no layout has: the first layout
  };
  for (const auto& c : cases)
    EXPECT_EQ(unmodified_key_text(us_ru.get(), c.keycode, c.keysym), c.text);
}

TEST(UnmodifiedKeyText, NothingForKeysWithoutACharacter) {
  const auto us = keymap("us");
  ASSERT_TRUE(us);
  EXPECT_EQ(unmodified_key_text(us.get(), key_return, XKB_KEY_Return), std::nullopt);
  EXPECT_EQ(unmodified_key_text(us.get(), 0, XKB_KEY_l), std::nullopt);  // no such keycode
  EXPECT_EQ(unmodified_key_text(nullptr, key_l, XKB_KEY_l), std::nullopt);
}

}  // namespace
}  // namespace galvon::wayland
