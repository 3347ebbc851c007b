#pragma once

// The device-independent bitmap that BMP files and ICO entries share: an info header, optional channel
// masks, a palette and the pixel rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "decoder.hpp"

namespace vistrel::imaging::detail {

// A bitmap file's picture, or an icon entry's: the icon's header height counts the colour rows and the
// 1-bit transparency mask rows that follow them.
enum class DibUse { File, Icon };

inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiRle4 = 2;
inline constexpr std::uint32_t kBiBitFields = 3;
inline constexpr std::uint32_t kBiAlphaBitFields = 6;

struct DibInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // rows of the picture (for an icon, without the mask rows)
  bool top_down = false;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = kBiRgb;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha (for 16 and 32 bits a pixel)
  std::array<std::array<std::uint8_t, 3>, 256> palette{};  // RGB; entries past palette_size stay black
  std::size_t palette_size = 0;
  std::size_t palette_at = 0;        // where the header and its masks end
  std::size_t packed_pixels_at = 0;  // where the pixels start when they follow the palette directly
};

// Reads the info header, masks and palette at the start of `dib`; a palette that would run into the
// pixels at `pixel_offset` is cut short there. Io when the data ends inside them, FormatError for
// malformed values, UnsupportedFeature for compressions this layer does not decode.
std::expected<DibInfo, ImageError> read_dib_info(std::span<const std::uint8_t> dib, DibUse use,
                                                 ImageFormat format, std::optional<std::size_t> pixel_offset);

// Decodes the picture of `dib`. Its pixels start at `pixel_offset` from the start of `dib`, or right
// after the palette when there is none. A file's picture is Rgb8, or Rgba8 when an alpha mask is set or
// the rows are run-length coded (pixels the coding skips stay transparent); an icon's is Rgba8, its
// transparency from the alpha bytes of a 32-bit picture when any is non-zero, else from the mask.
DecodeResult decode_dib(std::span<const std::uint8_t> dib, std::optional<std::size_t> pixel_offset,
                        DibUse use, Target target, ImageFormat format);

// A file's picture as decode_rgba8_fitted gives it (see there), in Rgba8; the stored size goes to `full`.
DecodeResult decode_dib_fitted(std::span<const std::uint8_t> dib, std::optional<std::size_t> pixel_offset,
                               Fit fit, PictureSize& full, ImageFormat format);

// Decodes run-length coded rows (BI_RLE8 or BI_RLE4, bottom-up) into `out`, whose pixels are `channels`
// bytes and already zero. Stops at the end-of-bitmap code or once the rows are filled; Io when the data
// ends first.
std::expected<void, ImageError> decode_dib_rle(const DibInfo& info, std::span<const std::uint8_t> data,
                                               std::uint8_t* out, std::size_t channels, ImageFormat format);

}  // namespace vistrel::imaging::detail
