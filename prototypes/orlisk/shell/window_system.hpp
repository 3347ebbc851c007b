#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>

namespace orlisk {

// The video drivers to try, in order. A user's own choice (`user_choice`, what SDL_VIDEODRIVER holds, a
// driver or a comma-separated list) is taken as it stands. Without one a reachable Wayland compositor
// comes first, so that the window is a native Wayland client even where an X display is reachable too
// (SDL's Wayland driver only comes up when it can connect); X11 after it.
std::vector<std::string> video_drivers_to_try(const char* user_choice);

// Whether SDL's driver of that name shows a window on a display; its offscreen and dummy drivers do not.
bool driver_shows_a_window(std::string_view driver);

// Starts SDL's video subsystem on the first of video_drivers_to_try that comes up. An error text when
// none does, or when the one that came up shows no window (SDL is then shut down again).
std::expected<void, std::string> init_video();

// Layout units per point, known before any window exists: on X11 the display's DPI over 96 in steps of
// a quarter (1 to 4), where SDL reports a DPI; 1 elsewhere, where the window system scales points itself.
float layout_scale();

// Pixels per layout unit that the window system adds: the drawable's size over the window's (2 on a
// Wayland output scaled by 2; 1 on X11, where the layout is in pixels already).
float drawable_scale(SDL_Window* window);

}  // namespace orlisk
