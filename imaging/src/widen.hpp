#pragma once

// The one home of turning decoded samples into 8-bit RGBA, for to_rgba8 and for every decoder that
// writes RGBA8 rows directly, so that both give the same pixels.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging::detail {

// The byte order of 16-bit samples: the machine's own (decoded pictures) or big-endian (as PNG stores
// them).
enum class SampleOrder { Native, Big };

// 16-bit to 8-bit with rounding to the nearest, v * 255 / 65535, without the division.
constexpr std::uint8_t round_to_8(std::uint32_t v) {
  return static_cast<std::uint8_t>((v * 255 + 32895) >> 16);
}

// Turns `count` pixels of `color` at `in` into RGBA8 at `out`: grey copied into red, green and blue,
// 255 for a missing alpha, 16-bit samples (in `order`) rounded to 8 bits, floats clamped to 0..1 and
// scaled. Reads exactly the pixels' bytes; `in` and `out` do not overlap.
void widen_to_rgba8(ColorType color, SampleOrder order, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count);

// The same for 8-bit pixels stored blue, green, red, as bitmaps store them.
void widen_bgr8_to_rgba8(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Four bytes as a word whose low byte is the first, on any machine: pixels are composed as words
// (red in the low byte, alpha in the high one) whatever the byte order.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
inline void store_le32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace vistrel::imaging::detail
