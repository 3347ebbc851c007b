#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;

// a b c
// d e f     each pixel's red channel is its letter; the others tell the pixels apart further
Rgba8Image letters() {
  Rgba8Image image{3, 2, PixelBuffer(24), true};
  const char text[] = "abcdef";
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(i), 0, 255};
    std::memcpy(image.pixels.data() + i * 4, px, 4);
  }
  return image;
}

std::string rows_of(const Rgba8Image& image) {
  std::string out;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (y > 0) out += '/';
    for (std::uint32_t x = 0; x < image.width; ++x) {
      out += static_cast<char>(image.pixels.data()[(y * image.width + x) * 4]);
    }
  }
  return out;
}

TEST(ApplyOrientation, EachValueTurnsAndMirrorsAsExifSays) {
  const std::pair<int, std::string_view> cases[] = {
      {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"}, {4, "def/abc"}, {5, "ad/be/cf"}, {6, "da/eb/fc"},
      {7, "fc/eb/da"}, {8, "cf/be/ad"}, {0, "abc/def"}, {9, "abc/def"}, {-1, "abc/def"},
  };
  for (const auto& [orientation, expected] : cases) {
    const Rgba8Image out = apply_orientation(letters(), orientation);
    EXPECT_EQ(rows_of(out), expected) << "orientation " << orientation;
    EXPECT_TRUE(out.opaque);
  }
}

TEST(ApplyOrientation, LargerThanOneTileKeepsEveryPixel) {
  // 70 x 130 crosses the tile edges in both directions; turning right then left must give the original.
  Rgba8Image image{70, 130, PixelBuffer(70 * 130 * 4), false};
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels.data()[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  Bytes original(image.pixels.data(), image.pixels.data() + image.pixels.size());
  Rgba8Image turned = apply_orientation(std::move(image), 6);
  EXPECT_EQ(turned.width, 130U);
  EXPECT_EQ(turned.height, 70U);
  const Rgba8Image back = apply_orientation(std::move(turned), 8);
  ASSERT_EQ(back.width, 70U);
  EXPECT_EQ(Bytes(back.pixels.data(), back.pixels.data() + back.pixels.size()), original);
}

TEST(ExifOrientation, FoundInEachContainer) {
  const struct {
    const char* name;
    Bytes (*wrap)(const Bytes&);
  } containers[] = {
      {"jpeg", testing::exif_in_jpeg},
      {"png", testing::exif_in_png},
      {"webp", testing::exif_in_webp},
      {"tiff", [](const Bytes& t) { return t; }},
  };
  for (const auto& c : containers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exif_orientation(c.wrap(testing::tiff_block(false, 3, 6))), 6);
    EXPECT_EQ(exif_orientation(c.wrap(testing::tiff_block(true, 3, 8))), 8);
    EXPECT_EQ(exif_orientation(c.wrap(testing::tiff_block(true, 4, 3))), 3);
    EXPECT_EQ(exif_orientation(c.wrap(testing::tiff_block(false, 3, 0))), std::nullopt);
    EXPECT_EQ(exif_orientation(c.wrap(testing::tiff_block(false, 3, 9))), std::nullopt);
    EXPECT_EQ(exif_orientation(c.wrap(testing::tiff_block(false, 3, 6, 275))), std::nullopt);
  }
}

TEST(ExifOrientation, NothingWithoutABlockOrWithABrokenOne) {
  const std::uint8_t grey[64] = {};
  EXPECT_EQ(exif_orientation(testing::encode_jpeg(8, 8, grey, testing::JpegOptions{.in = JCS_GRAYSCALE})),
            std::nullopt);
  EXPECT_EQ(exif_orientation(Bytes{}), std::nullopt);
  EXPECT_EQ(exif_orientation(Bytes{'B', 'M', 0, 0}), std::nullopt);  // a format without EXIF

  // The IFD claims more entries than the block holds, and its offset points past the end.
  Bytes truncated = testing::tiff_block(false, 3, 6);
  truncated.resize(truncated.size() - 10);
  EXPECT_EQ(exif_orientation(truncated), std::nullopt);
  // An IFD at offset 0 of an 8-byte block: its entries would start past the end.
  EXPECT_EQ(exif_orientation(Bytes{'I', 'I', 0x2A, 0, 0, 0, 0, 0}), std::nullopt);
  Bytes far = testing::tiff_block(false, 3, 6);
  far[7] = 0xF0;
  EXPECT_EQ(exif_orientation(far), std::nullopt);
  // A JPEG segment whose length runs past the file.
  Bytes cut = testing::exif_in_jpeg(testing::tiff_block(false, 3, 6));
  cut.resize(40);
  EXPECT_EQ(exif_orientation(cut), std::nullopt);
}

}  // namespace
}  // namespace vistrel::imaging
