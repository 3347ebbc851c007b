#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlisk::testing {

// A fresh folder under the system's temporary directory, traversable by everyone (so that an
// unprivileged child can reach it), removed with its contents afterwards.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name, std::string_view contents) const;
  // An RGBA PNG of one colour, written by libpng.
  std::filesystem::path png(const std::string& name, std::uint32_t width, std::uint32_t height,
                            std::uint32_t rgba = 0xff0000ff) const;

 private:
  std::filesystem::path path_;
};

// The bytes of a grey baseline JPEG, encoded by libjpeg; with an EXIF Orientation tag of that value
// unless `orientation` is 0.
std::vector<std::uint8_t> jpeg_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t grey,
                                     std::uint8_t orientation = 0);

// The bytes of an RGBA PNG of one colour (0xRRGGBBAA), encoded by libpng.
std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t rgba);

}  // namespace orlisk::testing
