#pragma once

// Channel masks of packed pixels (BMP bit fields, DDS uncompressed formats): each field is taken out of
// the pixel value and scaled to the full 8-bit range, whatever its width.

#include <bit>
#include <cstdint>

namespace vistrel::imaging::detail {

struct BitField {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;  // the largest value the field can hold; 0 for an empty mask

  // The field's value scaled to 0..255 with rounding; 0 for an empty mask.
  std::uint8_t scaled(std::uint32_t pixel) const noexcept {
    if (max == 0) return 0;
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
};

// A mask whose set bits need not be contiguous: the field spans from its lowest to its highest set bit,
// which is what encoders mean by the rare gapped mask.
inline BitField bit_field(std::uint32_t mask) noexcept {
  if (mask == 0) return {};
  const int shift = std::countr_zero(mask);
  const auto width = static_cast<int>(std::bit_width(mask >> shift));
  return {mask, shift, (std::uint64_t{1} << width) - 1};
}

}  // namespace vistrel::imaging::detail
