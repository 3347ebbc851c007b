/*
 * Tests the Radiance HDR decoder on files assembled byte by byte, so that every expected float can
 * be worked out by hand. The hdr helper writes the text header up to the resolution line, and each
 * test appends its scanlines, flat or run-length coded. Most tests call detail::decode_hdr
 * directly, which skips the signature check of the public decode. Mantissas and exponents are
 * chosen to give exact binary fractions, so the floats are compared for equality.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;
using testing::samples32f_of;

// `first` carries no newline, because the next text begins with one; passing "#?RADIANCE\r"
// therefore gives a CRLF first line. The empty line ends the header and must stand right before
// the resolution line.
ByteBuilder hdr(std::string_view resolution, std::string_view first = "#?RADIANCE") {
  return ByteBuilder{}
      .text(first)
      .text("\n# made by hand\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n")
      .text(resolution)
      .text("\n");
}

TEST(Hdr, DecodesFlatScanlines) {
  for (const auto* first : {"#?RADIANCE", "#?RGBE", "#?RADIANCE\r"}) {
    SCOPED_TRACE(first);
    // A channel is its mantissa times 2^(exponent - 136). With exponent 129 that is mantissa /
    // 128, so 128, 64, 32 become 1.0, 0.5, 0.25. The second pixel has exponent 0, which means
    // black.
    const auto file = hdr("-Y 2 +X 1", first).u8({128, 64, 32, 129, 0, 0, 0, 0}).data;
    // "#?RGBE" files are not in the signature table: they reach this decoder only by a direct call.
    const auto image = detail::decode_hdr(file, detail::Target::Stored);
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->width, 1U);
    EXPECT_EQ(image->height, 2U);
    EXPECT_EQ(image->color, ColorType::Rgb32F);
    EXPECT_EQ(samples32f_of(*image), (std::vector<float>{1.0F, 0.5F, 0.25F, 0.0F, 0.0F, 0.0F}));
  }
}

TEST(Hdr, DecodesRunLengthScanlinesBesideFlatOnes) {
  // Row 1: red as a run, green as a literal, blue and the exponent as runs. Row 2 is flat.
  auto file =
      hdr("-Y 2 +X 8").u8({2, 2, 0, 8, 0x88, 128, 8, 0, 16, 32, 48, 64, 80, 96, 112, 0x88, 0, 0x88, 129});
  // These pixels begin with 0, 0 and not 2, 2, which is what marks the row as flat. Blue is 128 *
  // 2^(130 - 136) = 2.0.
  for (int x = 0; x < 8; ++x)
    file.u8({0, 0, 128, 130});
  const auto image = imaging::decode(file.data);  // through the signature table
  ASSERT_TRUE(image) << to_string(image.error());
  std::vector<float> expected;
  for (int x = 0; x < 8; ++x)
    expected.insert(expected.end(), {1.0F, static_cast<float>(x) * 0.125F, 0.0F});
  for (int x = 0; x < 8; ++x)
    expected.insert(expected.end(), {0.0F, 0.0F, 2.0F});
  EXPECT_EQ(samples32f_of(*image), expected);
}

TEST(Hdr, PlacesScanlinesByTheEightOrientations) {
  // A picture 2 wide and 3 tall whose pixel at (x, y) has red (x + 2y + 1) / 8; each case stores the
  // pixels (named by x + 2y) in the order its resolution line says.
  struct Case {
    std::string_view resolution;
    std::vector<int> stored;
  };
  // The axis named first is the one that changes from scanline to scanline; -Y runs down and +X
  // runs right. "+X 2 -Y 3" thus stores columns: 0, 2, 4 down the left one, then 1, 3, 5.
  const Case cases[] = {
      {"-Y 3 +X 2", {0, 1, 2, 3, 4, 5}}, {"+Y 3 +X 2", {4, 5, 2, 3, 0, 1}}, {"-Y 3 -X 2", {1, 0, 3, 2, 5, 4}},
      {"+Y 3 -X 2", {5, 4, 3, 2, 1, 0}}, {"+X 2 -Y 3", {0, 2, 4, 1, 3, 5}}, {"-X 2 +Y 3", {5, 3, 1, 4, 2, 0}},
      {"+X 2 +Y 3", {4, 2, 0, 5, 3, 1}}, {"-X 2 -Y 3", {1, 3, 5, 0, 2, 4}},
  };
  std::vector<float> expected;
  for (int id = 0; id < 6; ++id)
    expected.insert(expected.end(), {static_cast<float>(id + 1) / 8, 0.0F, 0.0F});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resolution));
    auto file = hdr(c.resolution);
    // With exponent 129 the red value is (id + 1) * 16 / 128 = (id + 1) / 8; pixel 5 gives 96 /
    // 128 = 0.75.
    for (const int id : c.stored)
      file.u8({(id + 1) * 16, 0, 0, 129});
    const auto image = detail::decode_hdr(file.data, detail::Target::Stored);
    ASSERT_TRUE(image) << to_string(image.error());
    // The size stays 2 x 3 even where X is named first and a scanline is a column of three pixels.
    EXPECT_EQ(image->width, 2U);
    EXPECT_EQ(image->height, 3U);
    EXPECT_EQ(samples32f_of(*image), expected);
  }
}

TEST(Hdr, RefusesBadFilesWithTheirText) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  // The 8-wide rows start with a valid 2, 2, 0, 8, so the error arises inside the channel data:
  // 0x89 is a run of 9 in a row of 8, and the cut file ends after the count of its exponent run.
  // The two large pictures tell the memory budget, checked against the stated size, from data that
  // is simply absent.
  const Case cases[] = {
      {"header without its empty line", ByteBuilder{}.text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n").data,
       "unexpected end of data"},
      {"flat pixels cut short", hdr("-Y 1 +X 2").u8({1, 2, 3, 4, 5}).data, "unexpected end of data"},
      {"run-length scanline cut short",
       hdr("-Y 1 +X 8").u8({2, 2, 0, 8, 0x88, 1, 0x88, 2, 0x88, 3, 0x88}).data, "unexpected end of data"},
      {"run longer than the scanline",
       hdr("-Y 1 +X 8").u8({2, 2, 0, 8, 0x89, 1, 0x88, 2, 0x88, 3, 0x88, 4}).data,
       "Format error decoding Hdr: invalid run length in a scanline"},
      {"zero count", hdr("-Y 1 +X 8").u8({2, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}).data,
       "Format error decoding Hdr: invalid run length in a scanline"},
      {"XYZE colours",
       ByteBuilder{}.text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n").u8({0, 0, 0, 0}).data,
       "The decoder for Hdr does not support the format features XYZE colour format"},
      {"one axis twice", hdr("-Y 1 +Y 1").u8({0, 0, 0, 0}).data,
       "Format error decoding Hdr: invalid resolution line"},
      {"a resolution line that is no such line", hdr("-Y one +X 1").u8({0, 0, 0, 0}).data,
       "Format error decoding Hdr: invalid resolution line"},
      {"another first line", ByteBuilder{}.text("#?RADIANC\n\n-Y 1 +X 1\n").data,
       "Format error decoding Hdr: missing #?RADIANCE signature"},
      {"huge dimensions", hdr("-Y 100000 +X 100000").data, "Memory limit exceeded"},
      {"within the budget but without its data", hdr("-Y 4000 +X 4000").data, "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = detail::decode_hdr(c.file, detail::Target::Stored);
    ASSERT_FALSE(image);
    EXPECT_EQ(to_string(image.error()), c.text);
  }
}

}  // namespace
}  // namespace vistrel::imaging
