#pragma once

// The image data of a PNG: one zlib stream, spread over the IDAT chunks, of every row's filter byte and
// packed samples. Both decoding routes hold it to the same rule: the stream must end, with its Adler-32
// right, having given at least the picture's rows (bytes after its end and data past the rows are passed
// over, as libpng passes over them).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/pixel_buffer.hpp>

#include "decoders/png_picture.hpp"

namespace vistrel::imaging::detail {

// The samples of each channel, for PNG's colour type (0 for one it does not have).
std::size_t png_channels(std::uint8_t color);

// Bytes of one row of `width` pixels, packed, without its filter byte.
std::size_t png_row_bytes(const PngPicture& picture, std::uint32_t width);

// How many bytes the stream must give: every row of every pass with its filter byte. For a picture
// within the budget (the sum cannot overflow there).
std::size_t png_image_data_size(const PngPicture& picture);

// The failure of image data that breaks the rule above: the end of the data when the file ends before
// IEND (it was cut short), else a damaged-data text.
ImageError png_image_data_error(const PngPicture& picture);

// The IDAT payloads as one span: the chunk's own data when there is one chunk, else a copy gathered into
// `spare` where it fits or into `gathered` (empty on a failed allocation).
std::span<const std::uint8_t> png_stream(const PngPicture& picture, std::span<std::uint8_t> spare,
                                         PixelBuffer& gathered);

// Checks the rule without keeping what the stream holds, for the route that leaves the inflating to a
// library that stops as soon as the rows are full: through libdeflate into a buffer of the rows' size,
// freed again before the picture's own, and for a stream that holds more than the rows, through zlib a
// window at a time up to its end.
std::expected<void, ImageError> check_png_image_data(const PngPicture& picture);

}  // namespace vistrel::imaging::detail
