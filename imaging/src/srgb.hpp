#pragma once

// The sRGB transfer functions, once for every part of this layer that goes to linear light and back
// (the premultiply table, the area filter). Values in 0..1 on both sides.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vistrel::imaging::detail {

// An encoded value to linear light. The curve is linear up to an encoded 0.04045, which falls between
// the 8-bit levels 10 and 11.
inline double srgb_to_linear(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Linear light to the encoded value times 255, not yet rounded: 0 at or below 0, linear up to
// 0.0031308, 255 above 1. Scaled here, in this order, so that every caller rounds the same product.
inline double linear_to_srgb255(double linear) {
  if (linear <= 0.0) return 0.0;
  if (linear <= 0.0031308) return 255.0 * 12.92 * linear;
  if (linear <= 1.0) return 255.0 * (1.055 * std::pow(linear, 1.0 / 2.4) - 0.055);
  return 255.0;
}

// linear_to_srgb255 rounded to the nearest level, halves up.
inline std::uint8_t linear_to_srgb8(double linear) {
  return static_cast<std::uint8_t>(std::floor(linear_to_srgb255(linear) + 0.5));
}

// The linear light of every 8-bit level, built once (thread-safe).
inline const std::array<float, 256>& srgb8_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::size_t k = 0; k < t.size(); ++k)
      t[k] = static_cast<float>(srgb_to_linear(static_cast<double>(k) / 255.0));
    return t;
  }();
  return table;
}

}  // namespace vistrel::imaging::detail
