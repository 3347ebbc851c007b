#include "widen.hpp"
#include <cmath>

namespace vistrel::imaging::detail {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000U;

std::uint32_t grey_word(std::uint32_t grey, std::uint32_t alpha) {
  return grey * 0x010101U | (alpha << 24);
}

std::uint32_t rgba_word(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

std::uint8_t from_float(float v) {
  if (!(v > 0.0F)) return 0;  // also NaN
  if (v >= 1.0F) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0F));
}

// Sample i of a pixel as 8 bits.
template <typename Sample, SampleOrder Order>
std::uint8_t sample8(const std::uint8_t* pixel, std::size_t i) {
  Sample s;
  std::memcpy(&s, pixel + i * sizeof(Sample), sizeof(Sample));  // samples need not be aligned
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    return s;
  } else if constexpr (std::is_same_v<Sample, std::uint16_t>) {
    // Big-endian samples as bytes, which is as fast as a swap and the same on any machine.
    if constexpr (Order == SampleOrder::Big) {
      const std::uint8_t* at = pixel + i * 2;
      return round_to_8((std::uint32_t{at[0]} << 8) | at[1]);
    }
    return round_to_8(s);
  } else {
    return from_float(s);
  }
}

// One pixel at a time, grey as a word; the compiler keeps these loops tight.
template <typename Sample, std::size_t Channels, SampleOrder Order>
void widen(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  constexpr std::size_t kStride = Channels * sizeof(Sample);
  for (std::size_t p = 0; p < count; ++p, in += kStride, out += 4) {
    if constexpr (Channels <= 2) {
      store_le32(
          out, grey_word(sample8<Sample, Order>(in, 0), Channels == 2 ? sample8<Sample, Order>(in, 1) : 255));
    } else {
      out[0] = sample8<Sample, Order>(in, 0);
      out[1] = sample8<Sample, Order>(in, 1);
      out[2] = sample8<Sample, Order>(in, 2);
      out[3] = Channels == 4 ? sample8<Sample, Order>(in, 3) : 255;
    }
  }
}

// 8-bit RGB, four pixels from three words at a time: shifts instead of twelve byte loads.
void widen_rgb8(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t p = 0;
  for (; p + 4 <= count; p += 4, in += 12, out += 16) {
    const std::uint32_t a = load_le32(in);
    const std::uint32_t b = load_le32(in + 4);
    const std::uint32_t c = load_le32(in + 8);
    store_le32(out, a | kOpaque);
    store_le32(out + 4, (a >> 24) | (b << 8) | kOpaque);
    store_le32(out + 8, (b >> 16) | (c << 16) | kOpaque);
    store_le32(out + 12, (c >> 8) | kOpaque);
  }
  for (; p < count; ++p, in += 3, out += 4)
    store_le32(out, rgba_word(in[0], in[1], in[2], 255));
}

template <SampleOrder Order>
void widen_in_order(ColorType color, const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  switch (color) {
    case ColorType::L8:
      widen<std::uint8_t, 1, Order>(in, out, count);
      break;
    case ColorType::La8:
      widen<std::uint8_t, 2, Order>(in, out, count);
      break;
    case ColorType::Rgb8:
      widen_rgb8(in, out, count);
      break;
    case ColorType::Rgba8:
      std::memcpy(out, in, count * 4);
      break;
    case ColorType::L16:
      widen<std::uint16_t, 1, Order>(in, out, count);
      break;
    case ColorType::La16:
      widen<std::uint16_t, 2, Order>(in, out, count);
      break;
    case ColorType::Rgb16:
      widen<std::uint16_t, 3, Order>(in, out, count);
      break;
    case ColorType::Rgba16:
      widen<std::uint16_t, 4, Order>(in, out, count);
      break;
    case ColorType::Rgb32F:
      widen<float, 3, Order>(in, out, count);
      break;
    case ColorType::Rgba32F:
      widen<float, 4, Order>(in, out, count);
      break;
  }
}

}  // namespace

void widen_to_rgba8(ColorType color, SampleOrder order, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count) {
  if (order == SampleOrder::Big) {
    widen_in_order<SampleOrder::Big>(color, in, out, count);
  } else {
    widen_in_order<SampleOrder::Native>(color, in, out, count);
  }
}

void widen_bgr8_to_rgba8(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  if (count == 0) return;
  // One word per pixel: the four bytes from a pixel's own on, B G R and the next pixel's blue, as a
  // big-endian word are B G R b; shifted down by a byte, red is in the low byte and alpha goes on top.
  // The last pixel, whose fourth byte may lie past the data, is read byte by byte.
  for (std::size_t p = 0; p + 1 < count; ++p, in += 3, out += 4)
    store_le32(out, (std::byteswap(load_le32(in)) >> 8) | kOpaque);
  store_le32(out, rgba_word(in[2], in[1], in[0], 255));
}

}  // namespace vistrel::imaging::detail
