#pragma once

#include <cstdint>

#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging {

// A copy scaled down with an area filter so that neither side exceeds max_side, aspect ratio kept
// (each side at least 1). An image that already fits is copied unchanged.
Rgba8Image fit_within(const Rgba8Image& image, std::uint32_t max_side);

}  // namespace vistrel::imaging
