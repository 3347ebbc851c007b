// The decoders built on format libraries (PNG, GIF, WebP, TIFF, OpenEXR, QOI), each reached through the
// public entry points. Besides memory safety under the sanitizers it checks that a decoded picture's
// buffer matches its size, that decode_rgba8, which may take a decoder's direct route, gives exactly
// the RGBA8 conversion of what decode gives, and that a PNG gets libpng's answer (libpng_check.hpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include <vistrel/imaging.hpp>

#include "libpng_check.hpp"

namespace {

bool handled_here(vistrel::imaging::ImageFormat format) {
  using vistrel::imaging::ImageFormat;
  return format == ImageFormat::Png || format == ImageFormat::Gif || format == ImageFormat::WebP ||
         format == ImageFormat::Tiff || format == ImageFormat::OpenExr || format == ImageFormat::Qoi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace imaging = vistrel::imaging;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto format = imaging::guess_format(bytes);
  if (!format || !handled_here(*format)) return -1;  // not worth keeping in the corpus
  vistrel::fuzz::check_png_against_libpng(bytes, std::uint64_t{1} << 24);

  auto stored = imaging::decode(bytes);
  auto direct = imaging::decode_rgba8(bytes);
  if (stored.has_value() != direct.has_value()) __builtin_trap();
  if (!stored) return 0;
  if (stored->samples.size() !=
      std::size_t{stored->width} * stored->height * imaging::bytes_per_pixel(stored->color)) {
    __builtin_trap();
  }
  const imaging::Rgba8Image converted = imaging::to_rgba8(std::move(*stored));
  const auto a = converted.pixels.bytes();
  const auto b = direct->pixels.bytes();
  if (converted.width != direct->width || converted.height != direct->height ||
      !std::equal(a.begin(), a.end(), b.begin(), b.end())) {
    __builtin_trap();
  }
  return 0;
}
