/*
 * Turns a decoded picture into RGBA8, moving samples that already are RGBA8 and widening others
 * into a new buffer.
 */
#include <vistrel/imaging/convert.hpp>

#include "widen.hpp"

namespace vistrel::imaging {

Rgba8Image to_rgba8(DecodedImage image) {
  // The decoder's own opaque flag is kept, since Rgba8 samples may still be fully opaque.
  if (image.color == ColorType::Rgba8)
    return {image.width, image.height, std::move(image.samples), image.opaque};

  // Multiplying as size_t matters: in 32 bits, 65536 x 65536 would wrap to 0.
  const std::size_t count = std::size_t{image.width} * image.height;
  Rgba8Image out{image.width, image.height, PixelBuffer(count * 4), !has_alpha(image.color)};
  if (out.pixels.data() == nullptr) return {};
  detail::widen_to_rgba8(image.color, detail::SampleOrder::Native, image.samples.data(), out.pixels.data(),
                         count);
  return out;
}

}  // namespace vistrel::imaging
