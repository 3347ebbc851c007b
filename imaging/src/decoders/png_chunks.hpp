#pragma once

// The chunks of a PNG file that the picture needs, apart from the rest.

#include <cstdint>
#include <span>

#include <vistrel/imaging/pixel_buffer.hpp>

namespace vistrel::imaging::detail {

// A copy of `png` (signature included) that keeps only its critical chunks (IHDR, PLTE, IDAT, IEND and
// any unknown critical chunk, which a decoder must still refuse) and tRNS, each whole with its CRC, in
// their order; every other ancillary chunk (text, profiles, EXIF, animation control, unknown ones) is
// left out, and so is anything after IEND. Bytes that do not make a whole chunk are copied as they are,
// so that a file cut short stays cut short. Empty when the copy cannot be allocated.
PixelBuffer png_picture_chunks(std::span<const std::uint8_t> png);

}  // namespace vistrel::imaging::detail
