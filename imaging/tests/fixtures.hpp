#pragma once

// Test pictures made by the format libraries' own encoders, so that every fixture has known pixels.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>

namespace vistrel::imaging::testing {

using Bytes = std::vector<std::uint8_t>;

// A PNG of `rows` as the file stores them (packed below 8 bits, 16-bit samples big-endian), with an
// optional palette and transparency, and the row filters the encoder may choose from (a
// SPNG_FILTER_CHOICE_* set; 0 leaves the choice to the encoder).
Bytes encode_png(const spng_ihdr& ihdr, std::span<const std::uint8_t> rows, const spng_plte* plte = nullptr,
                 const spng_trns* trns = nullptr, int filters = 0);

// An 8-bit grey PNG of one value, deflated a row at a time, so that a picture far larger than memory
// would hold as RGBA8 can be made (23000 x 23000 is about 570 KB).
Bytes flat_grey_png(std::uint32_t width, std::uint32_t height, std::uint8_t value);

// One PNG chunk: length, type, data, CRC.
Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);

// `png` with `chunk` inserted before its first chunk of type `before`.
Bytes insert_png_chunk(const Bytes& png, std::string_view before, const Bytes& chunk);

// Where the first chunk of `type` in `png` starts (its length field), or png.size() when there is none.
std::size_t find_png_chunk(const Bytes& png, std::string_view type);

// `png` with the CRC of every whole chunk made right again, after bytes inside them were changed.
Bytes with_fixed_png_crcs(Bytes png);

struct JpegOptions {
  J_COLOR_SPACE in = JCS_RGB;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK; the samples' layout
  int quality = 95;
  bool progressive = false;
  // 4:4:4, so that colours stay close; false keeps the library's default subsampling (4:2:0 for
  // colour), as cameras write it.
  bool full_chroma = true;
  // When not empty, an APP1 segment with these bytes (such as "Exif\0\0" and a TIFF block), written
  // by the library right after its own APP0.
  std::span<const std::uint8_t> app1 = {};
};

// A JPEG of width x height samples in `options.in` layout. A fixture that cannot be made ends the
// program (the library's default error handler).
Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> samples,
                  const JpegOptions& options = {});

// Fills `row` (width samples in `options.in` layout) with row `y`; called for each row from the top.
using JpegRowSource = std::function<void(std::uint32_t y, std::span<std::uint8_t> row)>;

// The same, with the rows made one at a time, so that a large picture is never held whole.
Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, const JpegRowSource& rows,
                  const JpegOptions& options = {});

// The same, streamed into `file` as it is encoded; false if the file cannot be written.
bool write_jpeg(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                const JpegRowSource& rows, const JpegOptions& options = {});

// A TIFF structure (a TIFF file, or an EXIF block) whose IFD0 holds an unrelated tag and then `tag` of
// `type` (3 SHORT or 4 LONG) with `value`, in little- or big-endian byte order.
Bytes tiff_block(bool little, std::uint16_t type, std::uint32_t value, std::uint16_t tag = 274);

// Small pictures carrying `tiff` as their EXIF block: an APP1 segment, an eXIf chunk, a RIFF EXIF chunk.
Bytes exif_in_jpeg(const Bytes& tiff);
Bytes exif_in_png(const Bytes& tiff);
Bytes exif_in_webp(const Bytes& tiff);

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<GifColorType> local_colours;  // empty: the global table
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifPixelType> indices;  // row by row, top to bottom
};

// A GIF89a of these frames on a width x height screen, written through giflib's own encoder. Interlaced
// frames are handed over in pass order, as the format stores them.
Bytes encode_gif(int width, int height, const std::vector<GifColorType>& global,
                 const std::vector<GifFrame>& frames);

}  // namespace vistrel::imaging::testing
