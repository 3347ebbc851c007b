#include "tests/fixtures.hpp"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <stdexcept>

#include <png.h>

#include "imaging/tests/fixtures.hpp"

namespace orlisk::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "orlisk-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempFolder::file(const std::string& name, std::string_view contents) const {
  const fs::path p = path_ / name;
  std::ofstream(p, std::ios::binary) << contents;
  return p;
}

fs::path TempFolder::png(const std::string& name, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rgba) const {
  const auto bytes = png_bytes(width, height, rgba);
  return file(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = static_cast<std::uint8_t>(rgba >> 24);
    pixels[i + 1] = static_cast<std::uint8_t>(rgba >> 16);
    pixels[i + 2] = static_cast<std::uint8_t>(rgba >> 8);
    pixels[i + 3] = static_cast<std::uint8_t>(rgba);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0)
    throw std::runtime_error("png sizing failed");
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr) == 0)
    throw std::runtime_error("png encoding failed");
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> jpeg_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t grey,
                                     std::uint8_t orientation) {
  // APP1 "Exif": a big-endian TIFF header and one IFD holding only the Orientation tag (274, SHORT).
  const std::uint8_t exif[] = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42,          0, 0, 0, 8, 0, 1,
                               0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, orientation, 0, 0, 0, 0, 0, 0};
  vistrel::imaging::testing::JpegOptions options{.in = JCS_GRAYSCALE, .quality = 95, .full_chroma = false};
  if (orientation != 0) options.app1 = exif;
  return vistrel::imaging::testing::encode_jpeg(
      width, height, [grey](std::uint32_t, std::span<std::uint8_t> row) { std::ranges::fill(row, grey); },
      options);
}

}  // namespace orlisk::testing
