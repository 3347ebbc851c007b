#pragma once

#include <cstdint>

#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging {

// A copy scaled down with an area filter so that neither side exceeds max_side, aspect ratio kept
// (each side at least 1), colour averaged in linear light and weighted by (straight, not premultiplied)
// alpha. An image that already fits is copied unchanged. A max_side of 0 counts as 1. Gives an empty
// image (0 x 0, no pixels) when memory for the copy runs out.
Rgba8Image fit_within(const Rgba8Image& image, std::uint32_t max_side);

}  // namespace vistrel::imaging
