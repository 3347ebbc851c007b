/*
 * Decodes a farbfeld file by checking its header and data size before allocating the picture, then
 * turning each big-endian sample into a native 16-bit one.
 */
#include <cstring>

#include "byte_reader.hpp"
#include "decoder.hpp"

namespace vistrel::imaging::detail {

// "farbfeld", the width and height as big-endian 32-bit numbers, then rows of 16-bit big-endian RGBA.
DecodeResult decode_farbfeld(std::span<const std::uint8_t> bytes, Target /*target*/) {
  constexpr auto kFormat = ImageFormat::Farbfeld;
  ByteReader in(bytes);
  const auto magic = in.take(8);
  const std::uint32_t width = in.u32be();
  const std::uint32_t height = in.u32be();
  // One check covers all three reads, and must precede the comparison, which needs eight real
  // bytes.
  if (in.truncated()) return std::unexpected(end_of_data(kFormat));
  if (std::memcmp(magic.data(), "farbfeld", 8) != 0) {
    return std::unexpected(format_error(kFormat, "missing farbfeld signature"));
  }
  if (width == 0 || height == 0) {
    return std::unexpected(
        format_error(kFormat, "invalid dimensions " + std::to_string(width) + "x" + std::to_string(height)));
  }
  if (auto fits = check_budget(kFormat, width, height, ColorType::Rgba16); !fits)
    return std::unexpected(fits.error());
  // Four 2-byte channels a pixel: 2x3 pixels take 48 bytes. Bytes beyond that are ignored.
  const std::size_t size = std::size_t{width} * height * 8;
  if (in.remaining() < size) return std::unexpected(end_of_data(kFormat));

  // Samples stay 16-bit whatever target the caller asked for.
  auto image = allocate_image(kFormat, width, height, ColorType::Rgba16, ColorType::Rgba16);
  if (!image) return image;
  const std::uint8_t* src = in.rest().data();
  auto* dst = image->samples.data();
  for (std::size_t i = 0; i < size; i += 2) {
    // Bytes 0x12, 0x34 give 0x1234 on any machine.
    const auto sample = static_cast<std::uint16_t>((src[i] << 8) | src[i + 1]);
    std::memcpy(dst + i, &sample, 2);
  }
  return image;
}

}  // namespace vistrel::imaging::detail
