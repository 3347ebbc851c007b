#pragma once

#include <array>
#include <cstdint>

#include "app/layout_log.hpp"
#include "app/viewer.hpp"
#include "shell/frame_context.hpp"

namespace orlisk {

inline constexpr float kTopBarHeight = 36;
inline constexpr float kBottomBarHeight = 24;
inline constexpr float kBarLeadingSpace = 8;
inline constexpr float kSeparatorWidth = 6;
inline constexpr float kWheelThreshold = 4.0F;
inline constexpr const char* kPlaceholderText = "No image (press O)";

// The central area's colour, which the window is cleared to before each frame: the central area draws no
// background of its own, so on a software renderer no fragment is shaded twice there. The bars draw theirs
// opaque, in the colour that the dark style's translucent window colour gives over black.
inline constexpr std::array<std::uint8_t, 3> kCentralAreaColour{14, 14, 16};
inline constexpr std::array<std::uint8_t, 3> kBarColour{14, 14, 14};

// One frame: collects a finished folder dialog, then update_ui. Runs inside an ImGui frame (between
// NewFrame and Render) of a context whose fonts are `context.fonts`; needs no renderer. Every item laid
// out is also noted in `log` when one is given.
FrameOutcome update(Viewer& v, FrameContext& context, LayoutLog* log = nullptr);

// The input step, then the top bar, the bottom bar and the central area. The input step acts on one copy
// of the frame's input: at most one key step (previous when Left or H was pressed, else next when Right
// or L was), then O opens the folder dialog, then Q ends the process (EndProcess; nothing else runs),
// then a smoothed scroll of more than 4 points steps once more: previous when positive, else next.
FrameOutcome update_ui(Viewer& v, FrameContext& context, LayoutLog* log = nullptr);

}  // namespace orlisk
