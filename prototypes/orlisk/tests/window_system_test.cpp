/*
 * Checks which SDL video drivers are tried and what init_video reports when none of them can show
 * a window. The environment decides both, so each test that starts video first sets it through
 * ScopedEnv guards, which undo their changes in reverse order at the end of the scope.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "shell/window_system.hpp"
#include "tests/fixtures.hpp"

namespace orlisk {
namespace {

// Sets an environment variable for the life of the guard, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. An empty old_
    // means the variable was not set, and the destructor then unsets it.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the guard; string
  // literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowSystem, AUsersChoiceStandsAndOtherwiseWaylandComesBeforeX11) {
  using Drivers = std::vector<std::string>;
  EXPECT_EQ(video_drivers_to_try("x11"), Drivers{"x11"});
  EXPECT_EQ(video_drivers_to_try("wayland,x11"), Drivers{"wayland,x11"});
  EXPECT_EQ(video_drivers_to_try(nullptr), (Drivers{"wayland", "x11"}));
  EXPECT_EQ(video_drivers_to_try(""), (Drivers{"wayland", "x11"}));
}

TEST(WindowSystem, AChosenDriverWithoutAWindowIsAnError) {
  for (const char* driver : {"offscreen", "dummy"}) {
    const ScopedEnv choice("SDL_VIDEODRIVER", driver);
    const auto video = init_video();
    ASSERT_FALSE(video.has_value()) << driver;
    EXPECT_EQ(video.error(), std::string("the video driver ") + driver + " shows no window");
    // A failed start must leave the video subsystem shut down, or the next driver would begin with
    // SDL already initialised.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0U);
  }
}

TEST(WindowSystem, WithoutAnyDisplayBothDriversAreTriedAndNamed) {
  const testing::TempFolder runtime;  // holds no Wayland socket
  const ScopedEnv no_choice("SDL_VIDEODRIVER", nullptr);
  const ScopedEnv no_x("DISPLAY", nullptr);
  const ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  // Unsetting WAYLAND_DISPLAY is not enough: the Wayland client library then looks for its default
  // socket name in this directory, so it has to be an empty one.
  const ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  const auto video = init_video();
  ASSERT_FALSE(video.has_value());
  const std::string& text = video.error();
  EXPECT_TRUE(text.starts_with("no display server could be reached (wayland: ")) << text;
  EXPECT_NE(text.find("; x11: "), std::string::npos) << text;
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0U);
}

}  // namespace
}  // namespace orlisk
