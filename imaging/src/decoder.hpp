#pragma once

// What every decoder of this layer shares: one function per format with the same shape, and the budget
// check that runs before any pixel buffer exists.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging::detail {

// What the caller will do with the result. With Rgba8 a decoder may hand back Rgba8 samples directly,
// provided they are exactly what to_rgba8 would make of its stored colour type; with Stored it keeps the
// colour type the file stores.
enum class Target { Stored, Rgba8 };

using DecodeResult = std::expected<DecodedImage, ImageError>;
using DecodeFn = DecodeResult (*)(std::span<const std::uint8_t> bytes, Target target);

// Checks width * height * bytes_per_pixel(stored) against kPixelBudget with overflow-checked
// arithmetic (MemoryLimit when it is exceeded), then allocates the buffer for `output` (which may differ
// from `stored` on a direct Rgba8 route). A zero width or height is the format's error, not this one's.
// With `zeroed` every byte starts as 0 (for libraries that may leave parts of a picture unwritten while
// reporting success); otherwise the buffer is uninitialised.
std::expected<DecodedImage, ImageError> allocate_image(ImageFormat format, std::uint32_t width,
                                                       std::uint32_t height, ColorType stored,
                                                       ColorType output, bool zeroed = false);

// The budget check alone, for a decoder that knows a lower bound of its stored colour type early (from
// a header, before further chunks are read): MemoryLimit when width * height * bytes_per_pixel(stored)
// exceeds kPixelBudget.
std::expected<void, ImageError> check_budget(ImageFormat format, std::uint32_t width, std::uint32_t height,
                                             ColorType stored);

// While one lives on a thread, allocate_image on that thread refuses the buffer of a decoder's direct
// route (an output colour type other than the stored one) for a picture that `fit` would shrink, failing
// with MemoryLimit and noting it in declined(): the caller then decodes the stored colour type instead
// and widens it a band at a time, rather than have a whole RGBA8 copy made of a picture it does not show
// whole. Bounds do not nest.
class DirectRouteBound {
 public:
  explicit DirectRouteBound(Fit fit);
  DirectRouteBound(const DirectRouteBound&) = delete;
  DirectRouteBound& operator=(const DirectRouteBound&) = delete;
  ~DirectRouteBound();

  bool declined() const { return declined_; }

  // For allocate_image: false when the bound on this thread declines a direct route for the size.
  static bool allows(std::uint32_t width, std::uint32_t height);

 private:
  Fit fit_;
  bool declined_ = false;
};

inline ImageError format_error(ImageFormat format, std::string detail = {}) {
  return {ErrorKind::FormatError, format, std::move(detail)};
}

// One decoder per format, each in its own file under decoders/.
DecodeResult decode_png(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, Target target);
// A decoder's own route to decode_rgba8_fitted's result (see there), in Rgba8, for the formats whose rows
// go to the area filter as they are made (the JPEG's at a reduced size); the stored size goes to `full`.
using FittedFn = DecodeResult (*)(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full);
DecodeResult decode_jpeg_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full);
DecodeResult decode_png_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full);
DecodeResult decode_gif_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full);
DecodeResult decode_bmp_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full);
DecodeResult decode_tiff_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full);
DecodeResult decode_webp_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full);
// The eighths of its stored width x height that decode_jpeg_fitted decodes a JPEG at for `fit` (8: whole).
unsigned jpeg_eighths(std::uint32_t width, std::uint32_t height, Fit fit);
DecodeResult decode_gif(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_webp(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_tiff(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_openexr(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_qoi(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_hdr(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_bmp(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_ico(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_pnm(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_farbfeld(std::span<const std::uint8_t> bytes, Target target);
DecodeResult decode_dds(std::span<const std::uint8_t> bytes, Target target);

}  // namespace vistrel::imaging::detail
