// Every format of the layer words data that ends early as the read error it is, whatever the cut.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging {
namespace {

std::vector<std::uint8_t> seed(const char* name) {
  std::ifstream in(std::filesystem::path(VISTREL_DECODE_SEEDS) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One small fixture of each format, made by that format's encoder or writer.
constexpr const char* kFixtures[] = {
    "rgba8_adam7.png",
    "baseline_rgb.jpg",
    "gif_interlaced_local.gif",
    "webp_lossy.webp",
    "webp_lossless_alpha.webp",
    "webp_animated.webp",
    "tiff_rgba8_lzw.tif",
    "openexr_rgb_half_zip.exr",
    "qoi_rgba.qoi",
    "dds_dxt1.dds",
    "bmp24.bmp",
    "ico_bmp.ico",
    "hdr_flat.hdr",
    "pnm_p6.ppm",
    "pnm_p3.ppm",
    "farbfeld.ff",
};

class TruncatedData : public ::testing::TestWithParam<const char*> {};

TEST_P(TruncatedData, EveryCutGivesTheReadError) {
  const auto file = seed(GetParam());
  ASSERT_FALSE(file.empty()) << "fixture missing";
  const auto format = guess_format(file);
  ASSERT_TRUE(format.has_value());
  ASSERT_TRUE(decode(file).has_value());
  // A cut may still leave a whole picture (a missing trailer or end chunk); any failure must be the
  // read error, and a cut through the middle of the file must fail.
  std::size_t wrong = 0;
  std::string first_wrong;
  for (std::size_t size = 1; size < file.size(); ++size) {
    const std::span<const std::uint8_t> prefix(file.data(), size);
    if (guess_format(prefix) != format) continue;
    const auto result = decode(prefix);
    if (result || result.error().kind == ErrorKind::Io) continue;
    if (wrong++ == 0) first_wrong = std::to_string(size) + " bytes: " + to_string(result.error());
  }
  EXPECT_EQ(wrong, 0U) << "cuts worded otherwise, the first at " << first_wrong;
  const auto half = decode({file.data(), file.size() / 2});
  ASSERT_FALSE(half.has_value()) << "half the file decoded";
  EXPECT_EQ(half.error().kind, ErrorKind::Io) << to_string(half.error());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TruncatedData, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& fixture) {
                           std::string name = fixture.param;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace vistrel::imaging
