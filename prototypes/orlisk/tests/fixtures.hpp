#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_folder.hpp"

namespace orlisk::testing {

// The shared temporary folder, with a PNG writer for this program's tests.
class TempFolder : public vistrel::testing::TempFolder {
 public:
  // An RGBA PNG of one colour (0xRRGGBBAA).
  std::filesystem::path png(const std::string& name, std::uint32_t width, std::uint32_t height,
                            std::uint32_t rgba = 0xff0000ff) const;
};

// The bytes of a grey baseline JPEG, encoded by libjpeg; with an EXIF Orientation tag of that value
// unless `orientation` is 0.
std::vector<std::uint8_t> jpeg_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t grey,
                                     std::uint8_t orientation = 0);

// The bytes of an RGBA PNG of one colour (0xRRGGBBAA), from the shared test pictures' encoder.
std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t rgba);

}  // namespace orlisk::testing
