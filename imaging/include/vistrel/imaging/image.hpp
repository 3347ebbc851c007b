#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <vistrel/imaging/pixel_buffer.hpp>

namespace vistrel::imaging {

// How the decoded samples are laid out: channels grey (L), grey+alpha (La), Rgb or Rgba, each sample
// 8-bit, 16-bit (native byte order) or 32-bit float. Rows run from the top-left, without padding.
enum class ColorType { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

std::size_t channel_count(ColorType type);
std::size_t bytes_per_sample(ColorType type);
inline std::size_t bytes_per_pixel(ColorType type) {
  return channel_count(type) * bytes_per_sample(type);
}
// True for the types with an alpha channel (La, Rgba).
inline bool has_alpha(ColorType type) {
  return channel_count(type) == 2 || channel_count(type) == 4;
}
// The name used in failure texts: "L8", "Rgb16", "Rgba32F", ...
std::string_view color_type_name(ColorType type);

// A decoded picture in the colour type the file stores (or Rgba8 when a decoder produced that directly,
// with the identical result).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::Rgba8;
  PixelBuffer samples;  // width * height * bytes_per_pixel(color) bytes
  // Set by a decoder's direct Rgba8 route when the file has no alpha, so every alpha is 255.
  bool opaque = false;
};

// 8-bit RGBA, 4 bytes a pixel, rows from the top-left, no padding.
struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;  // width * height * 4 bytes
  // True only when every alpha is known to be 255 (the source had no alpha channel), which lets
  // premultiply_srgb return at once. False means "may have alpha" and is always safe.
  bool opaque = false;
};

}  // namespace vistrel::imaging
