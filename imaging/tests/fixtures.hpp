#pragma once

// Test pictures made by the format libraries' own encoders, so that every fixture has known pixels.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <spng.h>

namespace vistrel::imaging::testing {

using Bytes = std::vector<std::uint8_t>;

// A PNG of `rows` as the file stores them (packed below 8 bits, 16-bit samples big-endian), with an
// optional palette and transparency.
Bytes encode_png(const spng_ihdr& ihdr, std::span<const std::uint8_t> rows, const spng_plte* plte = nullptr,
                 const spng_trns* trns = nullptr);

// One PNG chunk: length, type, data, CRC.
Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);

// `png` with `chunk` inserted before its first chunk of type `before`.
Bytes insert_png_chunk(const Bytes& png, std::string_view before, const Bytes& chunk);

struct JpegOptions {
  J_COLOR_SPACE in = JCS_RGB;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK; the samples' layout
  int quality = 95;
  bool progressive = false;
};

// A JPEG of width x height samples in `options.in` layout, 4:4:4 so that colours stay close.
Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> samples,
                  const JpegOptions& options = {});

// A TIFF structure (a TIFF file, or an EXIF block) whose IFD0 holds an unrelated tag and then `tag` of
// `type` (3 SHORT or 4 LONG) with `value`, in little- or big-endian byte order.
Bytes tiff_block(bool little, std::uint16_t type, std::uint32_t value, std::uint16_t tag = 274);

// Small pictures carrying `tiff` as their EXIF block: an APP1 segment, an eXIf chunk, a RIFF EXIF chunk.
Bytes exif_in_jpeg(const Bytes& tiff);
Bytes exif_in_png(const Bytes& tiff);
Bytes exif_in_webp(const Bytes& tiff);

}  // namespace vistrel::imaging::testing
