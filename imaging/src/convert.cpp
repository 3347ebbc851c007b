/*
 * Brings decoded samples of 8, 16 or 32-bit float type, with one to four channels, to 8-bit RGBA.
 * to_rgba8 picks a convert instantiation from the colour type, convert walks the pixels, and to8
 * narrows each sample by its type. Values are scaled linearly, with no gamma or tone curve.
 * Samples already in Rgba8 skip all this and keep their buffer.
 */
#include <cmath>
#include <cstring>

#include <vistrel/imaging/convert.hpp>

namespace vistrel::imaging {
namespace {

std::uint8_t from16(std::uint16_t v) {
  // Adding half the divisor rounds to nearest: 32767 gives 127 and 32768 gives 128. The largest
  // sum, 65535 * 255 + 32767, still fits 32 bits.
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
}

std::uint8_t from_float(float v) {
  if (!(v > 0.0F)) return 0;  // also NaN
  // Values above 1, infinity included, are clipped here, so lround gets a number that fits a byte.
  if (v >= 1.0F) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0F));
}

// Reads sample i of a pixel as 8 bits, whatever the stored sample type.
template <typename Sample>
std::uint8_t to8(const std::uint8_t* pixel, std::size_t i) {
  Sample s;
  std::memcpy(&s, pixel + i * sizeof(Sample), sizeof(Sample));  // samples need not be aligned
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    return s;
  } else if constexpr (std::is_same_v<Sample, std::uint16_t>) {
    return from16(s);
  } else {
    return from_float(s);
  }
}

template <typename Sample, std::size_t Channels>
void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  constexpr std::size_t kStride = Channels * sizeof(Sample);
  for (std::size_t p = 0; p < count; ++p, in += kStride, out += 4) {
    // One or two channels mean grey, with alpha second; a missing alpha becomes 255.
    if constexpr (Channels <= 2) {
      const std::uint8_t grey = to8<Sample>(in, 0);
      out[0] = out[1] = out[2] = grey;
      out[3] = Channels == 2 ? to8<Sample>(in, 1) : 255;
    } else {
      out[0] = to8<Sample>(in, 0);
      out[1] = to8<Sample>(in, 1);
      out[2] = to8<Sample>(in, 2);
      out[3] = Channels == 4 ? to8<Sample>(in, 3) : 255;
    }
  }
}

}  // namespace

Rgba8Image to_rgba8(DecodedImage image) {
  // The opaque flag travels with the moved buffer; the path below derives it from the colour type
  // instead.
  if (image.color == ColorType::Rgba8)
    return {image.width, image.height, std::move(image.samples), image.opaque};

  const std::size_t count = std::size_t{image.width} * image.height;
  Rgba8Image out{image.width, image.height, PixelBuffer(count * 4), !has_alpha(image.color)};
  // An empty image is the sole sign of failed allocation, which the caller has to check for.
  if (out.pixels.data() == nullptr) return {};
  const std::uint8_t* in = image.samples.data();
  std::uint8_t* dst = out.pixels.data();
  switch (image.color) {
    case ColorType::L8:
      convert<std::uint8_t, 1>(in, dst, count);
      break;
    case ColorType::La8:
      convert<std::uint8_t, 2>(in, dst, count);
      break;
    case ColorType::Rgb8:
      convert<std::uint8_t, 3>(in, dst, count);
      break;
    case ColorType::Rgba8:
      break;
    case ColorType::L16:
      convert<std::uint16_t, 1>(in, dst, count);
      break;
    case ColorType::La16:
      convert<std::uint16_t, 2>(in, dst, count);
      break;
    case ColorType::Rgb16:
      convert<std::uint16_t, 3>(in, dst, count);
      break;
    case ColorType::Rgba16:
      convert<std::uint16_t, 4>(in, dst, count);
      break;
    case ColorType::Rgb32F:
      convert<float, 3>(in, dst, count);
      break;
    case ColorType::Rgba32F:
      convert<float, 4>(in, dst, count);
      break;
  }
  return out;
}

}  // namespace vistrel::imaging
