#pragma once

// What of a PNG file the picture is made from, found in one walk over its chunks, and the rules that
// walk applies: those a damaged file must meet before any pixel is decoded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <vistrel/imaging/error.hpp>

namespace vistrel::imaging::detail {

struct PngPicture {
  // The header's fields as the file gives them (judged by the canonical decoder, not here).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t color = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  std::uint8_t interlace = 0;
  // No IEND: the file ends after its image data chunks, or inside the chunk after them.
  bool ends_early = false;

  std::span<const std::uint8_t> head;     // signature and IHDR, as they start every file
  std::span<const std::uint8_t> palette;  // the PLTE chunk whole, or empty
  std::span<const std::uint8_t> image;    // the first run of IDAT chunks, whole and back to back (or none)
  std::span<const std::uint8_t> entries;  // PLTE's data: red, green, blue for each entry
  // The transparency the picture uses: a tRNS chunk whole, rebuilt with its keys cut to the bit depth
  // and its CRC made anew; `transparency_size` is 0 when there is none.
  std::array<std::uint8_t, 12 + 256> transparency{};
  std::size_t transparency_size = 0;

  std::span<const std::uint8_t> transparency_chunk() const {
    return {transparency.data(), transparency_size};
  }
  // tRNS's data: one alpha for each palette entry from the first, or the transparent grey or RGB key
  // as 16-bit big-endian values.
  std::span<const std::uint8_t> transparency_data() const {
    return transparency_size == 0
               ? std::span<const std::uint8_t>{}
               : std::span<const std::uint8_t>(transparency.data() + 8, transparency_size - 12);
  }
};

// Walks `png` (its signature already recognised) once, up to IEND. Refused, with a damaged-data text:
// a chunk type that is not four letters, a critical chunk whose CRC is wrong, an unknown critical chunk,
// IHDR not first, twice or of the wrong size, a second PLTE, a length above 2^31 - 1 (FormatError), and
// the file ending before IHDR is whole (Io). Passed over as libpng passes over them: every ancillary
// chunk but tRNS (a damaged one too), a tRNS that does not fit the colour type, comes late or comes
// again, a PLTE after the image data, IDAT chunks after the first run, whatever follows IEND and a file
// cut short after its image data. Whether the image data is there and whole is png_image_data.hpp's to
// judge.
std::expected<PngPicture, ImageError> read_png_picture(std::span<const std::uint8_t> png);

// A PNG of the picture's chunks alone, in five pieces to be read one after the other: signature and IHDR,
// PLTE, tRNS, the image data and IEND (some of them empty). Valid while `picture` and its file are.
std::array<std::span<const std::uint8_t>, 5> picture_pieces(const PngPicture& picture);

}  // namespace vistrel::imaging::detail
