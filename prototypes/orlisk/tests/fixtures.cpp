/*
 * Makes one-colour test pictures in memory, encoded by the shared imaging fixtures.
 * TempFolder::png writes to disk what png_bytes encodes, while jpeg_bytes only returns its bytes.
 */
#include "tests/fixtures.hpp"
#include <algorithm>
#include <span>

#include "imaging/tests/fixtures.hpp"

namespace orlisk::testing {

namespace fs = std::filesystem;

fs::path TempFolder::png(const std::string& name, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rgba) const {
  const auto bytes = png_bytes(width, height, rgba);
  // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
  // string would end.
  return file(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  // Widening width first makes the whole product a std::size_t instead of a 32-bit value that
  // could wrap.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // Shifts give the same order on every machine: 0xff0000ff becomes ff 00 00 ff, opaque red.
    pixels[i] = static_cast<std::uint8_t>(rgba >> 24);
    pixels[i + 1] = static_cast<std::uint8_t>(rgba >> 16);
    pixels[i + 2] = static_cast<std::uint8_t>(rgba >> 8);
    pixels[i + 3] = static_cast<std::uint8_t>(rgba);
  }
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  return vistrel::imaging::testing::encode_png(ihdr, pixels);
}

std::vector<std::uint8_t> jpeg_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t grey,
                                     std::uint8_t orientation) {
  // APP1 "Exif": a big-endian TIFF header and one IFD holding only the Orientation tag (274, SHORT).
  const std::uint8_t exif[] = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42,          0, 0, 0, 8, 0, 1,
                               0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, orientation, 0, 0, 0, 0, 0, 0};
  vistrel::imaging::testing::JpegOptions options{.in = JCS_GRAYSCALE, .quality = 95, .full_chroma = false};
  // Orientation 0 leaves app1 as it was, so no tag with the value 0 is ever written.
  if (orientation != 0) options.app1 = exif;
  return vistrel::imaging::testing::encode_jpeg(
      width, height, [grey](std::uint32_t, std::span<std::uint8_t> row) { std::ranges::fill(row, grey); },
      options);
}

}  // namespace orlisk::testing
