/*
 * Builds small bitmap files in memory with bmp_file, decodes them and compares the samples, or the
 * error text, with values written out by hand. Accepted pictures go through a table of cases,
 * refused ones through a second table, and separate tests cover direct RGBA output, a moved pixel
 * offset and an RLE move out of bounds. The first table enters through imaging::decode, so that
 * format detection runs too; the other tests call the local decode, which goes straight to the
 * bitmap decoder. The tests share only a constant palette, so their order does not matter.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

using testing::bmp_file;
using testing::DibParts;
using testing::samples_of;

// Inside this unnamed namespace a plain decode(file) finds this function and not imaging::decode,
// which it hides; a test that wants format detection must write imaging::decode in full. The
// result comes as stored unless a target is given.
detail::DecodeResult decode(const std::vector<std::uint8_t>& file,
                            detail::Target target = detail::Target::Stored) {
  return detail::decode_bmp(file, target);
}

// One picture to build and what must come out of it. The expected samples have no row padding:
// three per pixel for Rgb8, four for Rgba8.
struct PixelCase {
  const char* name;
  DibParts parts;
  ColorType color;
  std::vector<std::uint8_t> pixels;  // expected, rows from the top
};

// Entries are red, green, blue. Three of them leave index 3 and up unassigned at 4 bits, and are
// one too many at 1 bit; tests below rely on both.
const std::vector<std::array<std::uint8_t, 3>> three_colours = {{10, 20, 30}, {200, 100, 50}, {1, 2, 3}};

TEST(Bmp, DecodesEachDepthAndHeaderToKnownPixels) {
  // Field values are scaled to 0..255 and rounded. In the 5-5-5 case the bytes 0x10, 0x42 form
  // 0x4210, 16 in each field, and 16 * 255 / 31 gives 132. In the 10-bit case 0x3FF80000 holds red
  // 1023 and green 512, giving 255 and 128. In the RLE8 case the literal 2, 3, 1 leaves the
  // position at column 3 of the middle row; the move 0, 1 goes one row up, so the last run lands
  // in the top right corner.
  const PixelCase cases[] = {
      {"1-bit bottom-up, rows padded",
       {.width = 3,
        .height = 2,
        .bits = 1,
        .palette = {{10, 20, 30}, {200, 100, 50}},
        .pixels = {0b1010'0000, 0, 0, 0, 0b0110'0000, 0, 0, 0}},
       ColorType::Rgb8,
       {10, 20, 30, 200, 100, 50, 200, 100, 50, 200, 100, 50, 10, 20, 30, 200, 100, 50}},
      {"4-bit, an index past the palette is black",
       {.width = 3, .height = 1, .bits = 4, .palette = three_colours, .pixels = {0x12, 0x50, 0, 0}},
       ColorType::Rgb8,
       {200, 100, 50, 1, 2, 3, 0, 0, 0}},
      {"8-bit",
       {.width = 2, .height = 1, .bits = 8, .palette = three_colours, .pixels = {2, 0, 0, 0}},
       ColorType::Rgb8,
       {1, 2, 3, 10, 20, 30}},
      {"8-bit whose pixels follow a palette shorter than the header implies",
       {.width = 2,
        .height = 1,
        .bits = 8,
        .colors_used = 0,
        .palette = {{1, 2, 3}, {4, 5, 6}},
        .pixels = {1, 0, 9, 0}},
       ColorType::Rgb8,
       {4, 5, 6, 1, 2, 3}},
      {"8-bit with the 12-byte core header",
       {.header_size = 12,
        .width = 2,
        .height = 1,
        .bits = 8,
        .palette = std::vector<std::array<std::uint8_t, 3>>(256, {7, 8, 9}),
        .pixels = {0, 255, 0, 0}},
       ColorType::Rgb8,
       {7, 8, 9, 7, 8, 9}},
      {"8-bit with the 16-byte OS/2 2.x header",
       {.header_size = 16,
        .width = 2,
        .height = 1,
        .bits = 8,
        .palette = std::vector<std::array<std::uint8_t, 3>>(256, {7, 8, 9}),
        .pixels = {0, 255, 0, 0}},
       ColorType::Rgb8,
       {7, 8, 9, 7, 8, 9}},
      {"24-bit with the 64-byte OS/2 2.x header",
       {.header_size = 64, .width = 1, .height = 1, .bits = 24, .pixels = {3, 2, 1, 0}},
       ColorType::Rgb8,
       {1, 2, 3}},
      {"16-bit default 5-5-5",
       {.width = 2, .height = 1, .bits = 16, .pixels = {0x00, 0x7C, 0x10, 0x42}},
       ColorType::Rgb8,
       {255, 0, 0, 132, 132, 132}},
      {"24-bit bottom-up, rows padded",
       {.width = 1, .height = 2, .bits = 24, .pixels = {3, 2, 1, 0, 30, 20, 10, 0}},
       ColorType::Rgb8,
       {10, 20, 30, 1, 2, 3}},
      {"24-bit top-down",
       {.width = 1, .height = -2, .bits = 24, .pixels = {3, 2, 1, 0, 30, 20, 10, 0}},
       ColorType::Rgb8,
       {1, 2, 3, 10, 20, 30}},
      {"32-bit plain: the fourth byte is padding",
       {.width = 1, .height = 1, .bits = 32, .pixels = {30, 20, 10, 0x80}},
       ColorType::Rgb8,
       {10, 20, 30}},
      {"16-bit bit fields 5-6-5",
       {.width = 2,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = {0xE0, 0x07, 0x20, 0x08}},
       ColorType::Rgb8,
       {0, 255, 0, 8, 4, 0}},
      {"32-bit bit fields of 10 bits",
       {.width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
        .pixels = {0x00, 0x00, 0xF8, 0x3F}},
       ColorType::Rgb8,
       {255, 128, 0}},
      {"V4 header, 16-bit 4-4-4-4 with alpha",
       {.header_size = 108,
        .width = 1,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
        .pixels = {0x00, 0x8F, 0, 0}},
       ColorType::Rgba8,
       {255, 0, 0, 136}},
      {"V5 header, 32-bit with an alpha mask",
       {.header_size = 124,
        .width = 2,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .pixels = {30, 20, 10, 128, 0, 0, 0, 0}},
       ColorType::Rgba8,
       {10, 20, 30, 128, 0, 0, 0, 0}},
      {"V5 header, an alpha mask over zeros only is opaque",
       {.header_size = 124,
        .width = 2,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .pixels = {30, 20, 10, 0, 1, 2, 3, 0}},
       ColorType::Rgba8,
       {10, 20, 30, 255, 3, 2, 1, 255}},
      {"alpha bit fields after a 40-byte header",
       {.width = 1,
        .height = 1,
        .bits = 32,
        .compression = 6,
        .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
        .pixels = {1, 2, 3, 4}},
       ColorType::Rgba8,
       {1, 2, 3, 4}},
      {"V3 header (56 bytes), masks inside it",
       {.header_size = 56,
        .width = 1,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0x001F, 0x03E0, 0x7C00, 0},
        .pixels = {0x1F, 0x00, 0, 0}},
       ColorType::Rgb8,
       {255, 0, 0}},
      {"RLE8: runs, a padded literal, end of line, a move, unset pixels transparent",
       {.width = 4,
        .height = 3,
        .bits = 8,
        .compression = 1,
        .palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}},
        .pixels = {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 2, 0, 1, 1, 2, 0, 1}},
       ColorType::Rgba8,
       {0,  0,  0,  0,   0, 0, 0, 0, 0,  0,  0,  0,   70, 80, 90, 255, 70, 80, 90, 255, 1, 2, 3, 255,
        40, 50, 60, 255, 0, 0, 0, 0, 40, 50, 60, 255, 40, 50, 60, 255, 40, 50, 60, 255, 0, 0, 0, 0}},
      {"RLE4: an alternating run and an odd literal",
       {.width = 8,
        .height = 1,
        .bits = 4,
        .compression = 2,
        .palette = {{0, 0, 9}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
        .pixels = {5, 0x12, 0, 3, 0x30, 0x20, 0, 1}},
       ColorType::Rgba8,
       {1, 0, 0, 255, 2, 0, 0, 255, 1, 0, 0, 255, 2, 0, 0, 255,
        1, 0, 0, 255, 3, 0, 0, 255, 0, 0, 9, 255, 2, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = imaging::decode(bmp_file(c.parts));  // through the signature table
    // An assertion ends the whole test, later cases included; it is needed because the lines below
    // dereference the result.
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(c.parts.width));
    // A negative height only marks rows stored from the top; the decoded height is its magnitude.
    EXPECT_EQ(image->height,
              static_cast<std::uint32_t>(c.parts.height < 0 ? -c.parts.height : c.parts.height));
    EXPECT_EQ(image->color, c.color);
    EXPECT_EQ(samples_of(*image), c.pixels);
  }
}

// Asking for Rgba8 must give the same samples as decoding to the stored format and converting
// afterwards, and the opaque flag must tell whether the file brought alpha of its own.
TEST(Bmp, GivesRgba8DirectlyWhenAskedWithOpaqueAlpha) {
  const auto file = bmp_file({.width = 2, .height = 1, .bits = 24, .pixels = {3, 2, 1, 6, 5, 4, 0, 0}});
  const auto image = decode(file, detail::Target::Rgba8);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::Rgba8);
  EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_TRUE(image->opaque);
  // Rows with and without padding (the last pixel's bytes then end the data), every byte different.
  for (const std::int32_t width : {4, 5}) {
    // Rows are padded to a multiple of 4 bytes: width 4 takes 12 bytes and no padding, width 5
    // takes 15 and is padded to 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> rows(stride * 3);
    // Since 7 is odd, i * 7 + 1 repeats modulo 256 only after 256 steps, and there are at most 48
    // bytes here. A swapped channel, a shifted row or a padding byte read as colour therefore
    // shows up.
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto rgb = bmp_file({.width = width, .height = 3, .bits = 24, .pixels = rows});
    // Not const, because its picture is moved into to_rgba8 below, which supplies the expected
    // samples.
    auto stored = decode(rgb, detail::Target::Stored);
    const auto direct = decode(rgb, detail::Target::Rgba8);
    ASSERT_TRUE(stored && direct);
    const Rgba8Image converted = to_rgba8(std::move(*stored));
    const auto expected = converted.pixels.bytes();
    EXPECT_EQ(samples_of(*direct), std::vector<std::uint8_t>(expected.begin(), expected.end()))
        << width << " pixels wide";
  }

  const auto with_alpha = decode(bmp_file({.header_size = 124,
                                           .width = 1,
                                           .height = 1,
                                           .bits = 32,
                                           .compression = 3,
                                           .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                           .pixels = {1, 2, 3, 4}}),
                                 detail::Target::Rgba8);
  ASSERT_TRUE(with_alpha) << to_string(with_alpha.error());
  // The single pixel has alpha 4, so the flag must not be set merely because Rgba8 was asked for.
  EXPECT_FALSE(with_alpha->opaque);
}

TEST(Bmp, HonoursThePixelOffsetOfTheFileHeader) {
  auto file = bmp_file({.width = 1, .height = 1, .bits = 24, .pixels = {}});
  // Pixels after a gap of 4 bytes, as writers that align the data leave it.
  const auto offset = static_cast<std::uint32_t>(file.size() + 4);
  // The offset is a little-endian field starting at byte 10. Writing its low byte is enough, as 14
  // + 40 bytes of headers plus the gap make 58. It is computed before the insertion below changes
  // the file's size.
  file[10] = static_cast<std::uint8_t>(offset);
  // A decoder that took the pixels right after the headers would return 0xEE samples. The final 0
  // pads the row to 4 bytes.
  file.insert(file.end(), {0xEE, 0xEE, 0xEE, 0xEE, 3, 2, 1, 0});
  const auto image = decode(file);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Bmp, RefusesBadFilesWithTheirText) {
  // A valid file to cut or alter: each row is 6 bytes of colour and 2 of padding, 16 bytes for
  // both.
  const auto full =
      bmp_file({.width = 2, .height = 2, .bits = 24, .pixels = std::vector<std::uint8_t>(16, 7)});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  // Cutting one byte off the full file removes only padding, yet it is refused: the last row must
  // be there with its padding. Compression 3 means Huffman coding under the 64-byte header, but
  // bit fields in the cases that decode. The huge pictures carry almost no data and must still
  // report the memory limit, so that check comes first; 8000 x 8000 at 3 bytes is 192 MB, within
  // the limit, and reports the missing data instead.
  const Case cases[] = {
      {"file header cut short", {full.begin(), full.begin() + 12}, "unexpected end of data"},
      {"info header cut short", {full.begin(), full.begin() + 30}, "unexpected end of data"},
      {"last pixel row cut short", {full.begin(), full.end() - 1}, "unexpected end of data"},
      {"palette cut short",
       [] {
         auto f =
             bmp_file({.width = 1, .height = 1, .bits = 8, .palette = three_colours, .pixels = {0, 0, 0, 0}});
         // Keeps both headers, one palette entry of 4 bytes and a single byte of the second.
         f.resize(14 + 40 + 5);
         return f;
       }(),
       "unexpected end of data"},
      {"pixel data offset inside the header",
       [&] {
         auto f = full;
         // The headers end at byte 54, so 20 points into the info header.
         f[10] = 20;
         return f;
       }(),
       "Format error decoding Bmp: pixel data offset inside the header"},
      {"bit count 7", bmp_file({.bits = 7, .pixels = {0, 0, 0, 0}}),
       "Format error decoding Bmp: invalid bit count 7"},
      {"header size 20", bmp_file({.header_size = 20, .pixels = {}}),
       "Format error decoding Bmp: invalid header size 20"},
      {"zero width", bmp_file({.width = 0, .pixels = {}}), "Format error decoding Bmp: invalid width 0"},
      {"RLE8 at 24 bits", bmp_file({.bits = 24, .compression = 1, .pixels = {0, 1}}),
       "Format error decoding Bmp: bit count 24 with RLE8 compression"},
      {"top-down RLE",
       bmp_file({.height = -1, .bits = 8, .compression = 1, .palette = three_colours, .pixels = {0, 1}}),
       "Format error decoding Bmp: top-down bitmap with RLE compression"},
      {"palette larger than the bit count allows",
       bmp_file({.bits = 1, .palette = three_colours, .pixels = {0, 0, 0, 0}}),
       "Format error decoding Bmp: invalid palette size 3"},
      {"OS/2 Huffman coding", bmp_file({.header_size = 64, .bits = 1, .compression = 3, .pixels = {0, 0}}),
       "The decoder for Bmp does not support the format features Huffman 1D compression"},
      {"JPEG inside", bmp_file({.bits = 0, .compression = 4, .pixels = {0xFF, 0xD8}}),
       "The decoder for Bmp does not support the format features JPEG compression"},
      {"PNG inside", bmp_file({.bits = 0, .compression = 5, .pixels = {0x89, 'P'}}),
       "The decoder for Bmp does not support the format features PNG compression"},
      {"RLE data that ends before the rows are filled",
       bmp_file({.width = 2,
                 .height = 2,
                 .bits = 8,
                 .compression = 1,
                 .palette = three_colours,
                 .pixels = {2, 1, 0, 0}}),
       "unexpected end of data"},
      {"RLE literal cut short",
       bmp_file({.width = 4,
                 .height = 1,
                 .bits = 8,
                 .compression = 1,
                 .palette = three_colours,
                 .pixels = {0, 4, 1, 2}}),
       "unexpected end of data"},
      {"huge dimensions", bmp_file({.width = 100000, .height = 100000, .bits = 24, .pixels = {}}),
       "Memory limit exceeded"},
      {"huge RLE dimensions",
       bmp_file({.width = 30000,
                 .height = 30000,
                 .bits = 8,
                 .compression = 1,
                 .palette = three_colours,
                 .pixels = {0, 1}}),
       "Memory limit exceeded"},
      {"within the budget but without its data",
       bmp_file({.width = 8000, .height = 8000, .bits = 24, .pixels = {}}), "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode(c.file);
    // The error may be read only from a failed result, so an unexpected success has to stop here.
    ASSERT_FALSE(image);
    EXPECT_EQ(to_string(image.error()), c.text);
  }
}

// Leaving the picture is not an error. The first run sets the bottom left pixel to colour 1, the
// move adds 255 to both coordinates, and the run of 255 pixels of colour 2 is dropped. Were
// positions wrapped or clamped, 1, 2, 3 would appear among the samples; instead the three
// untouched pixels stay transparent.
TEST(Bmp, RleMoveOutsideThePictureEndsIt) {
  // A move far outside the picture, then pixels that land nowhere, then the end.
  const auto file = bmp_file({.width = 2,
                              .height = 2,
                              .bits = 8,
                              .compression = 1,
                              .palette = three_colours,
                              .pixels = {1, 1, 0, 2, 255, 255, 255, 2, 0, 0, 0, 1}});
  const auto image = decode(file);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(samples_of(*image),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 200, 100, 50, 255, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vistrel::imaging
