#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging {
namespace {

// Every seed of the decode fuzz target and every input that once broke a decoder goes through both entry
// points on each test run (and so under the sanitizers of the asan preset): each gives a picture of
// consistent size or an error with its text.
TEST(FuzzInputs, DecodeToAPictureOrAnError) {
  const std::filesystem::path root = VISTREL_SOURCE_DIR;
  std::size_t files = 0;
  for (const auto* folder : {"fuzz/corpus/decode_fuzz", "fuzz/regressions/decode_fuzz"}) {
    if (!std::filesystem::is_directory(root / folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      ++files;
      if (const auto image = decode(bytes)) {
        EXPECT_EQ(image->samples.size(),
                  std::size_t{image->width} * image->height * bytes_per_pixel(image->color));
      } else {
        EXPECT_FALSE(to_string(image.error()).empty());
      }
      if (const auto image = decode_rgba8(bytes)) {
        EXPECT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4);
      }
    }
  }
  EXPECT_GT(files, 0U);
}

}  // namespace
}  // namespace vistrel::imaging
