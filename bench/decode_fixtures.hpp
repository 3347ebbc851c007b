#pragma once

// Photo-like test pictures for the decode benchmark, encoded once per run by the formats' own encoders.

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel::bench {

// The benchmark's picture size: 6000 x 4000, 24 megapixels.
inline constexpr std::uint32_t kWidth = 6000;
inline constexpr std::uint32_t kHeight = 4000;

struct EncodedFixture {
  std::string name;  // the format and its variant, such as "png_rgb16"
  std::vector<std::uint8_t> bytes;
};

// Smooth gradients with a little noise, like a photo: `channels` 3 (RGB) or 4 (RGBA, alpha a gradient),
// 8-bit samples, rows from the top.
std::vector<std::uint8_t> photo_rgb8(std::uint32_t width, std::uint32_t height, int channels);
// The same with 16-bit samples in native byte order.
std::vector<std::uint16_t> photo_rgb16(std::uint32_t width, std::uint32_t height);

// Each encoder takes interleaved samples of the given size and gives the file's bytes.
// encode_png takes them as the file stores them: 16-bit samples big-endian.
std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                      std::uint32_t height);
std::vector<std::uint8_t> encode_png(const void* samples, std::size_t size, std::uint32_t width,
                                     std::uint32_t height, int channels, int bits);
std::vector<std::uint8_t> encode_webp(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                      std::uint32_t height, bool lossless);
// Strips of 16 rows, uncompressed, or compressed (libtiff's COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE)
// with the horizontal predictor.
std::vector<std::uint8_t> encode_tiff(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                      std::uint32_t height, std::uint16_t compression);
std::vector<std::uint8_t> encode_qoi(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                     std::uint32_t height);
// 24-bit bottom-up BMP with a BITMAPINFOHEADER, as most writers make it.
std::vector<std::uint8_t> encode_bmp(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                     std::uint32_t height);

}  // namespace vistrel::bench
