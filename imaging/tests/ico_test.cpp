/*
 * Tests the icon decoder on files built in memory: which directory entry it picks, where
 * transparency comes from, embedded PNGs, and the error texts. ico() lays out the directory and
 * the entries' data, while icon_dib, solid and png_rgba make the pictures that go in. The
 * directory's size and depth are set apart from the picture's own, so a test can let them disagree
 * and see which one the decoder follows. Good files go through the public decode, bad ones
 * straight to detail::decode_ico.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "decoder.hpp"
#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;
using testing::samples_of;

struct IconEntry {
  std::uint8_t width = 1;  // as the directory stores it: 0 means 256
  std::uint8_t height = 1;
  // What the directory claims, which need not match the data; 0 leaves the depth to the picture's
  // own header.
  std::uint16_t bits = 24;
  std::vector<std::uint8_t> data;
};

// Writes the 6-byte header (reserved 0, type 1 for an icon, count), one 16-byte record per entry,
// then all the data in the same order.
std::vector<std::uint8_t> ico(const std::vector<IconEntry>& entries) {
  ByteBuilder b;
  b.le16(0).le16(1).le16(static_cast<std::uint32_t>(entries.size()));
  // Offsets count from the start of the file, so the first picture follows the whole directory:
  // with two entries at 6 + 32 = 38.
  auto offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const auto& e : entries) {
    b.u8({e.width, e.height, 0, 0}).le16(1).le16(e.bits);
    b.le32(static_cast<std::uint32_t>(e.data.size())).le32(offset);
    // Moves on by exactly the size just written; the data loop below must add nothing between
    // entries, or later offsets would be wrong.
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const auto& e : entries)
    b.append(e.data);
  return b.data;
}

// An icon's DIB: the header height counts the colour rows and the mask rows stored after them.
std::vector<std::uint8_t> icon_dib(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                   std::vector<std::uint8_t> colour, const std::vector<std::uint8_t>& mask) {
  // The mask goes straight after the colour rows. Callers pad both to 4 bytes per row themselves.
  colour.insert(colour.end(), mask.begin(), mask.end());
  // A 2 x 2 icon is given a header height of 4, as the decoder halves it to find the picture.
  return testing::dib({.width = width, .height = height * 2, .bits = bits, .pixels = colour});
}

// A 1 x 1 picture of one colour, with a clear mask.
std::vector<std::uint8_t> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The DIB stores blue first, and the fourth byte pads the row to 4 bytes; it is not alpha. The
  // clear mask makes the pixel opaque.
  return icon_dib(1, 1, 24, {b, g, r, 0}, {0, 0, 0, 0});
}

// A 1 x 1 RGBA PNG made by libspng.
std::vector<std::uint8_t> png_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const std::uint8_t pixel[] = {r, g, b, a};
  return testing::encode_png({.width = 1,
                              .height = 1,
                              .bit_depth = 8,
                              .color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
                              .compression_method = 0,
                              .filter_method = 0,
                              .interlace_method = 0},
                             pixel);
}

// Hides the public decode from the tests below. The imaging:: qualifier is needed: a plain
// decode(file) would find this function again and recurse without end.
detail::DecodeResult decode(const std::vector<std::uint8_t>& file) {
  return imaging::decode(file);  // through the signature table
}

TEST(Ico, ChoosesTheEntryWithTheMostBitsThenTheLargest) {
  struct Case {
    const char* name;
    std::vector<IconEntry> entries;  // entry i is a picture of grey level i + 1
    // The grey level expected in the result, not an index: 3 stands for the third entry.
    std::uint8_t chosen;
  };
  // Every picture is really a 1 x 1, 24-bit one, whatever size and depth the directory gives it,
  // so the grey level in the result tells which entry was picked.
  const auto entry = [](std::uint8_t size, std::uint16_t bits, std::uint8_t index) {
    return IconEntry{size, size, bits, solid(index, index, index)};
  };
  // In the first case entries 3 and 4 tie at 32 bits and the 32-pixel one wins. In the last, the
  // directory's 0 is replaced by the DIB's 32, which beats 24 despite the smaller size; its grey
  // level is 4, unlike any other entry's.
  const Case cases[] = {
      {"most bits, then largest", {entry(16, 8, 1), entry(32, 8, 2), entry(32, 32, 3), entry(16, 32, 4)}, 3},
      {"bits count before size", {entry(48, 4, 1), entry(16, 8, 2)}, 2},
      {"a stored 0 counts as 256", {entry(255, 32, 1), entry(0, 32, 2), entry(128, 32, 3)}, 2},
      {"the first of equals", {entry(32, 32, 1), entry(32, 32, 2)}, 1},
      {"a directory without bits takes them from the entry",
       {entry(32, 24, 1), IconEntry{16, 16, 0, icon_dib(1, 1, 32, {4, 4, 4, 255}, {0, 0, 0, 0})}},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode(ico(c.entries));
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->color, ColorType::Rgba8);
    EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{c.chosen, c.chosen, c.chosen, 255}));
  }
}

TEST(Ico, TransparencyComesFromTheMaskUnlessTheEntryHasRealAlpha) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> entry;
    std::uint32_t width, height;
    std::vector<std::uint8_t> pixels;
  };
  // The top bit of a mask byte is the leftmost pixel, and rows run bottom-up as in the colours. In
  // the first case 0b0100'0000 hides B in the bottom row, so B comes last in the result with alpha
  // 0. Colour bytes are blue, green, red, so 1, 2, 3 comes out as 3, 2, 1.
  const Case cases[] = {
      {"24-bit with a mask: set bits are transparent",
       // Rows bottom-up: colours A B, then C D; mask rows clear B, then C.
       icon_dib(2, 2, 24, {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0},
                {0b0100'0000, 0, 0, 0, 0b1000'0000, 0, 0, 0}),
       2,
       2,
       {3, 3, 3, 0, 4, 4, 4, 255, 1, 1, 1, 255, 2, 2, 2, 0}},
      {"4-bit palette with a mask",
       testing::dib({.width = 2,
                     .height = 4,
                     .bits = 4,
                     .palette = {{9, 8, 7}, {6, 5, 4}},
                     .pixels = {0x01, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0b1100'0000, 0, 0, 0}}),
       2,
       2,
       {6, 5, 4, 0, 9, 8, 7, 0, 9, 8, 7, 255, 6, 5, 4, 255}},
      {"32-bit with real alpha ignores the mask",
       icon_dib(1, 1, 32, {1, 2, 3, 128}, {0x80, 0, 0, 0}),
       1,
       1,
       {3, 2, 1, 128}},
      {"32-bit whose alpha is all zero uses the mask",
       icon_dib(2, 1, 32, {1, 2, 3, 0, 4, 5, 6, 0}, {0x40, 0, 0, 0}),
       2,
       1,
       {3, 2, 1, 255, 6, 5, 4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory says 2 x 2 at 32 bits for every case, so the sizes checked below can only come
    // from the DIB.
    const auto image = decode(ico({IconEntry{2, 2, 32, c.entry}}));
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(samples_of(*image), c.pixels);
  }
}

// The PNG must win although the directory gives it 16 pixels against 64, and its alpha of 40 must
// come through unchanged, as a PNG entry has no mask.
TEST(Ico, DecodesAnEmbeddedPng) {
  // The directory leaves the PNG's bits at 0; its header says 32, more than the BMP entry's 24.
  const auto file =
      ico({IconEntry{64, 64, 24, solid(1, 1, 1)}, IconEntry{16, 16, 0, png_rgba(10, 20, 30, 40)}});
  const auto image = decode(file);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::Rgba8);
  EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{10, 20, 30, 40}));
}

TEST(Ico, RefusesBadFilesWithTheirText) {
  auto past_end = ico({IconEntry{1, 1, 24, solid(1, 2, 3)}});
  // Bytes 18 to 21 hold the first entry's offset: 6 for the header plus 12 into the record. 0xE8,
  // 0x03 is 1000 in little-endian order, far beyond this one-pixel file.
  past_end[18] = 0xE8;  // the offset now points past the end of the file
  past_end[19] = 0x03;
  auto cursor = ico({IconEntry{1, 1, 24, solid(1, 2, 3)}});
  // Low byte of the type field: 1 is an icon, 2 a cursor.
  cursor[2] = 2;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  // The short directory promises two records, 32 bytes, and holds 20. The short mask has 2 bytes
  // where one row takes 4. The huge picture is huge only in its DIB header, while the directory's
  // 0 means 256.
  const Case cases[] = {
      {"directory cut short", ByteBuilder{}.le16(0).le16(1).le16(2).zeros(20).data, "unexpected end of data"},
      {"entry past the end of the file", past_end, "unexpected end of data"},
      {"no entries", ByteBuilder{}.le16(0).le16(1).le16(0).data,
       "Format error decoding Ico: no images in the icon"},
      {"a cursor", cursor, "Format error decoding Ico: invalid image type 2"},
      {"mask cut short", ico({IconEntry{2, 2, 24, icon_dib(1, 1, 24, {1, 2, 3, 0}, {0, 0})}}),
       "unexpected end of data"},
      {"run-length coded entry",
       ico({IconEntry{1, 1, 8,
                      testing::dib({.width = 1,
                                    .height = 2,
                                    .bits = 8,
                                    .compression = 1,
                                    .palette = {{1, 2, 3}},
                                    .pixels = {0, 1}})}}),
       "The decoder for Ico does not support the format features RLE compression in an icon"},
      {"huge dimensions", ico({IconEntry{0, 0, 32, icon_dib(100000, 100000, 32, {}, {})}}),
       "Memory limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly because guess_format does not recognise a cursor, so the public decode would
    // not bring that file to this decoder.
    const auto image = detail::decode_ico(c.file, detail::Target::Stored);
    ASSERT_FALSE(image);
    EXPECT_EQ(to_string(image.error()), c.text);
  }
}

}  // namespace
}  // namespace vistrel::imaging
