/*
 * Checks a picture's size against the pixel budget and allocates its samples, reporting failure as
 * an ImageError. allocate_image applies the budget to the stored colour type, then, if the output
 * type differs, consults the DirectRouteBound registered on the calling thread. A refusal there
 * also returns MemoryLimit; only the bound's declined_ flag tells the two apart.
 */
#include <limits>
#include <utility>

#include "area_filter.hpp"
#include "decoder.hpp"

namespace vistrel::imaging::detail {
namespace {

// Not owned; null means no bound, so every size is allowed. Destroying a bound resets this to
// null, not to an earlier bound, so bounds must not nest on a thread.
thread_local DirectRouteBound* bound_on_thread = nullptr;

}  // namespace

DirectRouteBound::DirectRouteBound(Fit fit) : fit_(fit) {
  bound_on_thread = this;
}

DirectRouteBound::~DirectRouteBound() {
  bound_on_thread = nullptr;
}

bool DirectRouteBound::allows(std::uint32_t width, std::uint32_t height) {
  DirectRouteBound* bound = bound_on_thread;
  if (bound == nullptr) return true;
  const PictureSize shown = shown_size(width, height, bound->fit_);
  // A 4000 x 3000 picture in a 1000 x 1000 box is shown at 1000 x 750, so it is declined.
  if (shown.width == width && shown.height == height) return true;
  bound->declined_ = true;
  return false;
}

std::expected<void, ImageError> check_budget(ImageFormat format, std::uint32_t width, std::uint32_t height,
                                             ColorType stored) {
  // Dividing the budget rather than multiplying the size keeps the check free of overflow whatever the
  // operand types become.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // For Rgba8 the limit is 134,217,728 pixels: 16384 x 8192 just passes.
  if (pixels > kPixelBudget / bytes_per_pixel(stored))
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
  return {};
}

std::expected<DecodedImage, ImageError> allocate_image(ImageFormat format, std::uint32_t width,
                                                       std::uint32_t height, ColorType stored,
                                                       ColorType output, bool zeroed) {
  if (auto fits = check_budget(format, width, height, stored); !fits)
    return std::unexpected(std::move(fits.error()));
  // The check above counted stored bytes, yet L8 widened to Rgba8 takes four times as many.
  if (output != stored && !DirectRouteBound::allows(width, height))
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
  const std::uint64_t pixels = std::uint64_t{width} * height;

  const std::uint64_t size = pixels * bytes_per_pixel(output);
  if (size > std::numeric_limits<std::size_t>::max())
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});

  const auto bytes = static_cast<std::size_t>(size);
  DecodedImage image{width, height, output, zeroed ? PixelBuffer::zeroed(bytes) : PixelBuffer(bytes)};
  // An empty picture legitimately has null data.
  if (size > 0 && image.samples.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
  return image;
}

}  // namespace vistrel::imaging::detail
