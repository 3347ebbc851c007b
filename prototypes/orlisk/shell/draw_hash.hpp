#pragma once

#include <cstdint>

#include <imgui.h>

namespace orlisk {

// A fingerprint of everything a frame would put on screen: the display size and scale, every draw list's
// vertices, indices and commands (textures, clip rectangles, callbacks), and `pixels_generation`, which
// changes whenever texture pixels do. Two frames with the same fingerprint draw the same pixels, so the
// second need not be drawn at all.
std::uint64_t draw_hash(const ImDrawData& data, std::uint64_t pixels_generation);

}  // namespace orlisk
