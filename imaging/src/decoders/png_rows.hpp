#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vistrel::imaging::detail {

// Decodes a non-interlaced PNG through libpng's row interface straight to RGBA8 into `out` (`size`
// bytes, width * height * 4), with the same pixels as to_rgba8 makes of the stored colour type. True
// only when the whole file was read without any error or warning; on false `out` holds no picture, and
// the caller decodes the file the canonical way, whose verdict (and failure text) is the one given.
bool read_png_rgba8(std::span<const std::uint8_t> bytes, std::uint8_t* out, std::size_t size);

}  // namespace vistrel::imaging::detail
