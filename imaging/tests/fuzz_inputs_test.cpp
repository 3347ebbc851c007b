#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging {
namespace {

// The folders of decode inputs under fuzz/corpus and fuzz/regressions (one per decode target).
std::vector<std::filesystem::path> decode_input_folders() {
  const std::filesystem::path root = VISTREL_SOURCE_DIR;
  std::vector<std::filesystem::path> folders;
  for (const auto* parent : {"fuzz/corpus", "fuzz/regressions"}) {
    if (!std::filesystem::is_directory(root / parent)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root / parent)) {
      if (entry.is_directory() && entry.path().filename().string().starts_with("decode")) {
        folders.push_back(entry.path());
      }
    }
  }
  return folders;
}

// Every seed of the decode fuzz target and every input that once broke a decoder goes through both entry
// points on each test run (and so under the sanitizers of the asan preset): each gives a picture of
// consistent size or an error with its text.
TEST(FuzzInputs, DecodeToAPictureOrAnError) {
  std::size_t files = 0;
  for (const auto& folder : decode_input_folders()) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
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
