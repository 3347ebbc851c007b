#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/image.hpp>

#include "decoders/png_picture.hpp"

namespace vistrel::imaging::detail {

// Decodes a picture that is not interlaced straight to RGBA8 into `out` (width * height * 4 bytes): one
// inflate of the whole image data through libdeflate, then each row's filter undone and its samples
// turned into RGBA8 as to_rgba8 turns the colour type the canonical route stores (palette entries and
// tRNS keys as libpng applies them: an index past the palette is opaque black). The header, palette
// and transparency must have been judged by the canonical decoder first. True once every row is written;
// false, with `out` holding no picture, when the stream holds more than the rows, which is left to the
// canonical route; a failure when the image data breaks png_image_data.hpp's rule or a row's filter is
// unknown, and MemoryLimit when the inflated stream cannot be held beside `out`.
std::expected<bool, ImageError> decode_png_direct(const PngPicture& picture, std::span<std::uint8_t> out);

// The same rows taken into the area filter (RowSink) as they are written, into `out` (its size and buffer
// set, smaller than the picture), so that no whole RGBA8 picture exists: `out` then holds what fit_within
// makes of decode_png_direct's picture. The inflated rows and the filter's two run buffers are what it
// holds besides; MemoryLimit also when those buffers cannot be had.
std::expected<bool, ImageError> decode_png_direct_fitted(const PngPicture& picture, Rgba8Image& out);

}  // namespace vistrel::imaging::detail
