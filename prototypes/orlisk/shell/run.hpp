#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "shell/frame_context.hpp"

namespace orlisk {

// The native window's settings. The window is resizable and decorated, its inner size in points.
struct WindowOptions {
  std::string title;
  std::string app_name;
  int width = 0;
  int height = 0;
  // What the window is cleared to before each frame is drawn (red, green, blue): what the frame leaves
  // uncovered shows it.
  std::array<std::uint8_t, 3> backdrop{};
};

// The program's frame function, called once for every frame that runs.
using FrameFunction = std::function<FrameOutcome(FrameContext&)>;
// Makes the program's frame function once the window stands; what it captures lives until the loop ends.
using AppCreator = std::function<FrameFunction()>;

// Opens the window with an OpenGL 3.3 core context and runs frames on demand until the window is closed:
// a frame when input arrives (and the few more the toolkit needs to settle hover and clicks), when a
// requested repaint falls due, and while queued scroll input remains; otherwise it sleeps in the event
// wait. A frame that returns EndProcess ends the process at once with status 0, and so does closing the
// window: nothing is saved, and a running folder dialog is not waited for. Returns only when no window or
// context can be had (no display server reachable, no suitable OpenGL driver), with the error's text.
std::string run_native(const WindowOptions& options, const AppCreator& create_app);

}  // namespace orlisk
