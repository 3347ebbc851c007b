#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging {

// The EXIF Orientation tag (274) of a JPEG (APP1), PNG (eXIf), WebP (EXIF chunk) or TIFF (IFD0) file;
// nothing without an EXIF block, without the tag, or with a value outside 1..8.
std::optional<int> exif_orientation(std::span<const std::uint8_t> bytes);

// Turns and mirrors the picture as the EXIF orientation value says (1 leaves it as it is; 6 turns it a
// quarter turn clockwise, 5 to 8 swap width and height). Values outside 1..8 leave it as it is, and so
// does a lack of memory for the turned copy.
Rgba8Image apply_orientation(Rgba8Image image, int orientation);

}  // namespace vistrel::imaging
