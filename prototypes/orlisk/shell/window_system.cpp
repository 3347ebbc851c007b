/*
 * Brings up SDL video on a driver that can show a window, and measures the two scales that drawing
 * needs. init_video has to succeed first: layout_scale reads the current driver's name, and
 * drawable_scale needs a window made on it.
 */
#include "shell/window_system.hpp"
#include <algorithm>
#include <cmath>

namespace orlisk {

std::vector<std::string> video_drivers_to_try(const char* user_choice) {
  if (user_choice != nullptr && *user_choice != '\0') return {user_choice};
  return {"wayland", "x11"};
}

bool driver_shows_a_window(std::string_view driver) {
  return driver != "offscreen" && driver != "dummy" && driver != "evdev";
}

std::expected<void, std::string> init_video() {
  const char* user_choice = SDL_getenv("SDL_VIDEODRIVER");
  const bool users_own = user_choice != nullptr && *user_choice != '\0';
  std::string errors;
  for (const std::string& driver : video_drivers_to_try(user_choice)) {
    // Without a choice of the user's, ours must also win over an empty SDL_VIDEODRIVER.
    if (!users_own) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
      // The name is copied, so the error text can still use it after SDL_Quit.
      const std::string current = SDL_GetCurrentVideoDriver();
      // A driver that starts but shows no window ends the search; later ones are not tried.
      if (driver_shows_a_window(current)) return {};
      SDL_Quit();
      return std::unexpected("the video driver " + current + " shows no window");
    }
    if (!errors.empty()) errors += "; ";
    errors += driver + ": " + SDL_GetError();
  }
  return std::unexpected("no display server could be reached (" + errors + ")");
}

float layout_scale() {
  if (std::string_view(SDL_GetCurrentVideoDriver()) != "x11") return 1.0F;
  float dpi = 0;
  if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) != 0 || !(dpi > 0)) return 1.0F;
  // Rounds to quarters: 110 DPI gives 1.146, times 4 is 4.58, rounded to 5, so 1.25. A DPI below
  // 96 stays at 1.
  return std::clamp(std::round(dpi / 96.0F * 4.0F) / 4.0F, 1.0F, 4.0F);
}

float drawable_scale(SDL_Window* window) {
  int width = 0;
  int drawable = 0;
  SDL_GetWindowSize(window, &width, nullptr);
  SDL_GL_GetDrawableSize(window, &drawable, nullptr);
  if (width <= 0 || drawable <= 0) return 1.0F;
  return static_cast<float>(drawable) / static_cast<float>(width);
}

}  // namespace orlisk
