#include "libpng_check.hpp"
#include <algorithm>
#include <cstdlib>

#include <vistrel/imaging.hpp>

#include "imaging/tests/libpng_reference.hpp"

namespace vistrel::fuzz {

void check_png_against_libpng(std::span<const std::uint8_t> bytes, std::uint64_t largest) {
  namespace imaging = vistrel::imaging;
  if (imaging::guess_format(bytes) != imaging::ImageFormat::Png) return;
  const auto reference = imaging::testing::read_with_libpng(bytes, largest);
  const auto refusal = imaging::testing::refusal_kind(bytes, reference);
  if (refusal == imaging::testing::LibpngRefusal::NotRead ||
      refusal == imaging::testing::LibpngRefusal::EndsEarly) {
    return;
  }
  const auto stored = imaging::decode(bytes);
  const auto direct = imaging::decode_rgba8(bytes);
  const auto fitted =
      imaging::decode_rgba8_fitted(bytes, {std::uint32_t{1} << 30, std::uint32_t{1} << 30, false});
  if (refusal != imaging::testing::LibpngRefusal::None) {
    // Shown smaller too, where the stored picture is widened a band at a time.
    if (stored || direct || fitted || imaging::decode_rgba8_fitted(bytes, {8, 8, false})) std::abort();
    return;
  }
  // libpng reads what the layer refuses where the layer is stricter (a wrong Adler-32 that libpng only
  // meets after the rows, a palette longer than the bit depth allows); the pixels of what both read
  // must agree.
  for (const auto* image : {direct ? &*direct : nullptr, fitted ? &*fitted : nullptr}) {
    if (image == nullptr) continue;
    const auto pixels = image->pixels.bytes();
    if (image->width != reference.width || image->height != reference.height ||
        !std::equal(pixels.begin(), pixels.end(), reference.rgba.begin(), reference.rgba.end())) {
      std::abort();
    }
  }
}

}  // namespace vistrel::fuzz
