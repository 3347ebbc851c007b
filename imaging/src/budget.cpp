#include "decoder.hpp"

namespace vistrel::imaging::detail {

std::expected<DecodedImage, ImageError> allocate_image(ImageFormat format, std::uint32_t width,
                                                       std::uint32_t height, ColorType stored,
                                                       ColorType output) {
  // Both factors are below 2^32 and bytes per pixel is at most 16, so the checks below cannot wrap.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kPixelBudget || pixels * bytes_per_pixel(stored) > kPixelBudget) {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
  }
  const auto size = static_cast<std::size_t>(pixels * bytes_per_pixel(output));
  DecodedImage image{width, height, output, PixelBuffer(size)};
  if (size > 0 && image.samples.data() == nullptr) {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
  }
  return image;
}

}  // namespace vistrel::imaging::detail
