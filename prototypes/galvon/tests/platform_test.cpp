/*
 * Runs choose_platform over two tables, one of settings that must yield a platform string and one
 * of settings that must yield an error text. In each setting the strings are the requested
 * platform, DISPLAY and WAYLAND_DISPLAY, and the flags tell whether X and then Wayland can be
 * reached.
 */
#include "platform.hpp"

#include <gtest/gtest.h>

namespace galvon {
namespace {

TEST(ChoosePlatform, FollowsTheUsersChoiceThenWaylandThenX11) {
  struct Case {
    DisplaySetting setting;
    std::string platform;
  };
  const Case cases[] = {
      {{"", ":0", "wayland-1", true, true}, "wayland;xcb"},
      {{"", "", "wayland-1", false, true}, "wayland"},
      {{"", ":0", "wayland-1", true, false}, "xcb"},
      {{"", ":0", "", true, false}, "xcb"},
      // The user's platform is Qt's to read, whatever else is reachable.
      {{"xcb", ":0", "wayland-1", true, true}, ""},
      {{"wayland", ":0", "wayland-1", true, true}, ""},
      {{"offscreen", "", "", false, false}, ""},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_platform(c.setting);
    // Must be an ASSERT: the next check dereferences the result, which holds no value on failure.
    ASSERT_TRUE(chosen.has_value()) << c.platform;
    EXPECT_EQ(*chosen, c.platform);
  }
}

// A platform the user named is not swapped for another: xcb with X out of reach fails although
// Wayland is reachable.
TEST(ChoosePlatform, NamesTheDisplayServerOutOfReach) {
  struct Case {
    DisplaySetting setting;
    std::string error;
  };
  const Case cases[] = {
      {{"", "", "", false, false}, "no display server: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"", ":7", "wayland-9", false, false},
       "cannot connect to a display server (DISPLAY \":7\", WAYLAND_DISPLAY \"wayland-9\")"},
      {{"xcb", ":7", "wayland-1", false, true}, "cannot connect to the X display \":7\""},
      {{"wayland", ":0", "wayland-9", true, false}, "cannot connect to the Wayland compositor \"wayland-9\""},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_platform(c.setting);
    ASSERT_FALSE(chosen.has_value()) << *chosen;
    EXPECT_EQ(chosen.error(), c.error);
  }
}

}  // namespace
}  // namespace galvon
