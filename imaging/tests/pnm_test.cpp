/*
 * Feeds small hand-written PNM files, built in memory, to the decoder and compares the results
 * with known answers. The tests are table driven: a loop names each row with SCOPED_TRACE, decodes
 * its bytes and checks either colour type and samples or the exact error text. The first table
 * covers 8-bit results and goes through the public entry point, while the 16-bit and error tables
 * call the PNM decoder directly. The rows share no state, so they can be added or reordered
 * freely.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;
using testing::samples16_of;
using testing::samples_of;

// Joins the header text and the raster bytes into one file. Plain variants (P1 to P3) carry their
// samples as text in the header argument and leave the raster empty. Taking int lets the tables
// list byte values without a cast on each one.
std::vector<std::uint8_t> file(std::string_view header, std::initializer_list<int> raster = {}) {
  return ByteBuilder{}.text(header).u8(raster).data;
}

TEST(Pnm, DecodesEachVariantToKnownSamples) {
  // Samples are listed row by row with the channels of a pixel side by side, already scaled to
  // 0..255.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    ColorType color;
    std::uint32_t width, height;
    std::vector<std::uint8_t> samples;
  };
  // Scaling is value * 255 / maxval with halves rounded up: 7 of 15 gives 119, 1 of 3 gives 85,
  // and 50 of 100 is 127.5 and gives 128. P1 and P4 store 1 for black, so a set bit becomes 0,
  // whereas P7 BLACKANDWHITE goes the other way. In the P4 row ten pixels take two bytes, and the
  // low six bits of the second byte are padding that must not show up as samples.
  const Case cases[] = {
      {"P1 with comments, bits with and without separators",
       file("P1\n# a comment\n3 2\n1 0 1\n010\n"),
       ColorType::L8,
       3,
       2,
       {0, 255, 0, 255, 0, 255}},
      {"P2 with maxval 15", file("P2 3 1 15\n0 15 7\n"), ColorType::L8, 3, 1, {0, 255, 119}},
      {"P2 with a long run of leading zeros",
       file("P2 1 1 255\n000000000000000000000000000000000042\n"),
       ColorType::L8,
       1,
       1,
       {42}},
      {"P3", file("P3\n1 1\n255\n1 2 3\n"), ColorType::Rgb8, 1, 1, {1, 2, 3}},
      {"P4, rows padded to a byte",
       file("P4 10 2\n", {0b1010'0000, 0b0100'0000, 0xFF, 0xC0}),
       ColorType::L8,
       10,
       2,
       {0, 255, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"P5 with comments between the fields",
       file("P5 #c\n2 #w\n1\n255\n", {0, 200}),
       ColorType::L8,
       2,
       1,
       {0, 200}},
      {"P6 with maxval 100", file("P6 1 1 100\n", {100, 50, 0}), ColorType::Rgb8, 1, 1, {255, 128, 0}},
      {"P6 binary value above maxval is clamped",
       file("P6 1 1 100\n", {200, 0, 0}),
       ColorType::Rgb8,
       1,
       1,
       {255, 0, 0}},
      {"P7 RGB_ALPHA",
       file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {1, 2, 3, 4}),
       ColorType::Rgba8,
       1,
       1,
       {1, 2, 3, 4}},
      {"P7 BLACKANDWHITE keeps 0 black and 1 white",
       file("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1}),
       ColorType::L8,
       2,
       1,
       {0, 255}},
      {"P7 GRAYSCALE_ALPHA",
       file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 3\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {1, 3}),
       ColorType::La8,
       1,
       1,
       {85, 255}},
      {"P7 with a comment and no TUPLTYPE",
       file("P7\n# made by hand\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", {9, 8, 7}),
       ColorType::Rgb8,
       1,
       1,
       {9, 8, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = imaging::decode(c.file);  // through the signature table
    // A failed ASSERT leaves the whole test, so the rows after it do not run; it has to come first
    // because the checks below read the image.
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->color, c.color);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(samples_of(*image), c.samples);
  }
}

TEST(Pnm, MaxvalAbove255GivesSixteenBitSamplesScaledToTheFullRange) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    ColorType color;
    std::vector<std::uint16_t> samples;
  };
  // The same scaling with 65535 as the top: 500 of 1000 is 32767.5 and gives 32768. Binary samples
  // take two bytes, high byte first, so 0x03 0xE8 is 1000 and 0x01 0xF4 is 500. With maxval 65535
  // the values pass through unchanged, alpha included.
  const Case cases[] = {
      {"P2 with maxval 1000", file("P2 3 1 1000\n0 500 1000\n"), ColorType::L16, {0, 32768, 65535}},
      {"P5 with maxval 65535, big-endian",
       file("P5 2 1 65535\n", {0x12, 0x34, 0xFF, 0xFF}),
       ColorType::L16,
       {0x1234, 0xFFFF}},
      {"P6 with maxval 1000",
       file("P6 1 1 1000\n", {0x03, 0xE8, 0x01, 0xF4, 0, 0}),
       ColorType::Rgb16,
       {65535, 32768, 0}},
      {"P7 RGB_ALPHA 16-bit",
       file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
            {0, 1, 0, 2, 0, 3, 0xFF, 0xFE}),
       ColorType::Rgba16,
       {1, 2, 3, 0xFFFE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = detail::decode_pnm(c.file, detail::Target::Stored);
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->color, c.color);
    EXPECT_EQ(samples16_of(*image), c.samples);
  }
}

TEST(Pnm, RefusesBadFilesWithTheirText) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    // The complete message, compared character for character, so rewording an error in the decoder
    // means changing the row here.
    std::string text;
  };
  // Several rows depend on which check comes first. The huge P6 files have no raster at all, yet
  // must report the memory limit and not missing data: 10000 x 10000 pixels of three 16-bit
  // samples need 600,000,000 bytes. The 5000 x 5000 P3 file needs 75,000,000, passes the limit and
  // then runs out of text. In the short P4 file nine pixels take two bytes a row, so two rows need
  // four bytes and three are given.
  const Case cases[] = {
      {"ASCII value above maxval", file("P2 2 1 10\n5 11\n"),
       "Format error decoding Pnm: sample value 11 exceeds maxval 10"},
      {"ASCII bit that is no bit", file("P1 2 1\n0 2\n"), "Format error decoding Pnm: invalid bit value"},
      {"header cut short", file("P6 1 1"), "unexpected end of data"},
      {"binary raster cut short", file("P5 2 2 255\n", {1, 2, 3}), "unexpected end of data"},
      {"ASCII raster cut short", file("P3 1 1 255 1 2"), "unexpected end of data"},
      {"ASCII raster that ends in white space", file("P2 2 2 255 1 2 3    "), "unexpected end of data"},
      {"P4 raster cut short", file("P4 9 2\n", {0, 0, 0}), "unexpected end of data"},
      {"zero width", file("P5 0 1 255\n"), "Format error decoding Pnm: invalid width 0"},
      {"maxval 0", file("P5 1 1 0\n", {0}), "Format error decoding Pnm: invalid maxval 0"},
      {"maxval above 65535", file("P5 1 1 65536\n", {0}), "Format error decoding Pnm: maxval out of range"},
      {"width above 32 bits", file("P5 99999999999 1 255\n"),
       "Format error decoding Pnm: width out of range"},
      {"no white space before the raster", file("P5 1 1 255", {}), "unexpected end of data"},
      {"letters where the width goes", file("P5 x 1 255\n"), "Format error decoding Pnm: invalid width"},
      {"P7 tuple type this layer does not know",
       file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", {0, 0, 0, 0}),
       "The decoder for Pnm does not support the format features tuple type CMYK"},
      {"P7 depth that does not fit the tuple type",
       file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", {0, 0, 0}),
       "Format error decoding Pnm: depth 3 does not fit tuple type GRAYSCALE"},
      {"P7 without HEIGHT", file("P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {0}),
       "Format error decoding Pnm: missing HEIGHT"},
      {"P7 without ENDHDR", file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), "unexpected end of data"},
      {"P7 with an unknown field", file("P7\nWIDTH 1\nCOLOURS 3\nENDHDR\n"),
       "Format error decoding Pnm: unknown header field COLOURS"},
      {"huge dimensions", file("P6 100000 100000 255\n"), "Memory limit exceeded"},
      {"huge 16-bit dimensions", file("P6 10000 10000 65535\n"), "Memory limit exceeded"},
      {"huge ASCII dimensions on a short file", file("P3 5000 5000 255\n1 2 3\n"), "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = detail::decode_pnm(c.file, detail::Target::Stored);
    // The error may be read only once the decode is known to have failed.
    ASSERT_FALSE(image);
    EXPECT_EQ(to_string(image.error()), c.text);
  }
}

}  // namespace
}  // namespace vistrel::imaging
