#include <algorithm>
#include <climits>
#include <cstring>

#include <vistrel/imaging/resize.hpp>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace vistrel::imaging {
namespace {

Rgba8Image copy_of(const Rgba8Image& image) {
  Rgba8Image out{image.width, image.height, PixelBuffer(image.pixels.size()), image.opaque};
  if (out.pixels.data() == nullptr) return {};
  std::memcpy(out.pixels.data(), image.pixels.data(), image.pixels.size());
  return out;
}

// The library counts row bytes in an int. A row too long for that (a picture more than half a billion
// pixels wide, which only a one-row image within the budget can be) is first halved by averaging
// neighbours, which loses nothing a picture that small on screen could show.
Rgba8Image halve_width(const Rgba8Image& image) {
  const std::uint32_t out_w = (image.width + 1) / 2;
  Rgba8Image out{out_w, image.height, PixelBuffer(std::size_t{out_w} * image.height * 4), image.opaque};
  if (out.pixels.data() == nullptr) return {};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixels.data() + std::size_t{y} * image.width * 4;
    std::uint8_t* o = out.pixels.data() + std::size_t{y} * out_w * 4;
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const std::uint8_t* a = in + std::size_t{x} * 8;
      const std::uint8_t* b = 2 * x + 1 < image.width ? a + 4 : a;
      for (std::size_t c = 0; c < 4; ++c) {
        o[std::size_t{x} * 4 + c] = static_cast<std::uint8_t>((a[c] + b[c] + 1) / 2);
      }
    }
  }
  return out;
}

}  // namespace

Rgba8Image fit_within(const Rgba8Image& image, std::uint32_t max_side) {
  max_side = std::max(max_side, 1U);
  if (image.width <= max_side && image.height <= max_side) return copy_of(image);
  if (image.height > INT_MAX) return {};  // no picture within the budget is that tall
  if (std::size_t{image.width} * 4 > INT_MAX) {
    const Rgba8Image halved = halve_width(image);
    if (halved.pixels.data() == nullptr) return {};
    return fit_within(halved, max_side);
  }

  // The longer side becomes max_side; the shorter is scaled by the same factor, rounded, at least 1.
  const bool wide = image.width >= image.height;
  const std::uint64_t longer = wide ? image.width : image.height;
  const std::uint64_t shorter = wide ? image.height : image.width;
  const auto scaled =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (shorter * max_side + longer / 2) / longer));
  const std::uint32_t out_w = wide ? max_side : scaled;
  const std::uint32_t out_h = wide ? scaled : max_side;

  Rgba8Image out{out_w, out_h, PixelBuffer(std::size_t{out_w} * out_h * 4), image.opaque};
  if (out.pixels.data() == nullptr) return {};
  // The box filter averages the area each output pixel covers; colour is averaged in linear light with
  // straight alpha weighting it, so a transparent neighbour lends no colour to an edge.
  const int ok = stbir_resize_uint8_generic(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.width * 4), out.pixels.data(), static_cast<int>(out_w), static_cast<int>(out_h),
      static_cast<int>(out_w * 4), 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_SRGB,
      nullptr);
  if (ok == 0) return {};
  return out;
}

}  // namespace vistrel::imaging
