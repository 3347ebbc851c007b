#pragma once

// A walk over the attribute lists of an OpenEXR file that reads them the way the library will, and
// refuses every attribute from which the library would size a buffer beyond what the file holds.

#include <cstdint>
#include <expected>
#include <span>

#include "decoder.hpp"

namespace vistrel::imaging::detail {

// Checks the header (or, in a multi-part file, every header up to the empty one that ends the list) of
// `bytes`, a whole file whose magic number and version field take the first 8 bytes. Fails with an Io
// error when the file ends inside a header, and a FormatError naming what is wrong otherwise.
std::expected<void, ImageError> check_openexr_attributes(std::span<const std::uint8_t> bytes, bool multipart);

}  // namespace vistrel::imaging::detail
