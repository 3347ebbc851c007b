/*
 * Builds small DDS files in memory and checks the decoded pixels or the exact error text. A shared
 * header builder writes the fixed 128 bytes, and each test appends its blocks or pixels behind
 * them. One test goes through the public decode and so also covers recognition by signature; the
 * others call the DDS decoder directly, where they can choose between the stored type and RGBA
 * output.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;
using testing::samples_of;

// The defaults describe a DXT1 file, so a test names only the fields that differ. Masks are in the
// order red, green, blue, alpha.
struct PixelFormat {
  std::uint32_t flags = 0x4;  // FourCC
  std::string_view four_cc = "DXT1";
  std::uint32_t bit_count = 0;
  std::array<std::uint32_t, 4> masks{};
};

// Gives the signature and the 124-byte header, so whatever the caller appends starts at offset
// 128. The header stores height before width, the reverse of the parameters.
ByteBuilder dds(std::uint32_t width, std::uint32_t height, const PixelFormat& pf) {
  ByteBuilder b;
  b.text("DDS ").le32(124).le32(0x1007).le32(height).le32(width).le32(0).le32(0).le32(1).zeros(44);
  b.le32(32).le32(pf.flags);
  // The field is four bytes wide, so only a text of exactly that length is written; any other
  // length selects the number below.
  if (pf.four_cc.size() == 4) {
    b.text(pf.four_cc);
  } else {
    b.le32(113);  // a Direct3D format number where the FourCC goes
  }
  b.le32(pf.bit_count);
  for (const auto mask : pf.masks)
    b.le32(mask);
  return b.le32(0x1000).zeros(16);
}

// Colour endpoints red and blue; the four pixels of the top row take indices 0, 1, 2, 3.
const std::initializer_list<int> colour_block = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};

TEST(Dds, DecodesCompressedBlocksToKnownColours) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> pixels;  // the top row of 4
  };
  // Index byte 0xE4 is read from its low bits up as 0, 1, 2, 3. With the larger endpoint first,
  // index 2 is two thirds red and one third blue: 170, 0, 85. Swapping the endpoints selects the
  // three-colour mode, where index 2 is the average and index 3 is transparent. DXT3 alpha nibbles
  // 0, F, 8, 1 are multiplied by 17. DXT5 bytes 0x88, 0x0E hold the 3-bit indices 0, 1, 2, 7,
  // giving 255, 0, 6 * 255 / 7 = 218 and 255 / 7 = 36.
  const Case cases[] = {
      {"DXT1 four colours",
       dds(4, 1, {}).u8(colour_block).data,
       {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}},
      {"DXT1 three colours and transparent black",
       dds(4, 1, {}).u8({0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0}).data,
       {0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0}},
      {"DXT3 explicit 4-bit alpha",
       dds(4, 1, {.four_cc = "DXT3"}).u8({0xF0, 0x18, 0, 0, 0, 0, 0, 0}).u8(colour_block).data,
       {255, 0, 0, 0, 0, 0, 255, 255, 170, 0, 85, 136, 85, 0, 170, 17}},
      {"DXT5 interpolated alpha",
       dds(4, 1, {.four_cc = "DXT5"}).u8({255, 0, 0x88, 0x0E, 0, 0, 0, 0}).u8(colour_block).data,
       {255, 0, 0, 255, 0, 0, 255, 0, 170, 0, 85, 218, 85, 0, 170, 36}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = imaging::decode(c.file);  // through the signature table
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->color, ColorType::Rgba8);
    EXPECT_EQ(samples_of(*image), c.pixels);
  }
}

TEST(Dds, PartialBlocksAtTheEdgesAreCountedAndCropped) {
  // 5 x 5 needs 2 x 2 blocks: three red ones and a green one holding the corner pixel.
  auto file = dds(5, 5, {});
  // Both endpoints are the same colour and the indices are zero, so each block is uniform.
  for (int i = 0; i < 3; ++i)
    file.u8({0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
  file.u8({0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0});
  const auto image = detail::decode_dds(file.data, detail::Target::Stored);
  ASSERT_TRUE(image) << to_string(image.error());
  const auto pixels = samples_of(*image);
  ASSERT_EQ(pixels.size(), 5U * 5 * 4);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.end() - 4, pixels.end()),
            (std::vector<std::uint8_t>{0, 255, 0, 255}));

  // The last block supplies just one visible pixel, yet all its 8 bytes must be present: one byte
  // less than 128 + 32 is refused.
  file.data.resize(file.data.size() - 1);
  const auto short_file = detail::decode_dds(file.data, detail::Target::Stored);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(to_string(short_file.error()), "unexpected end of data");
}

TEST(Dds, DecodesUncompressedMaskedPixels) {
  // As a little-endian number the bytes 3, 2, 1, 4 are 0x04010203, from which these masks take red
  // 1, green 2, blue 3 and alpha 4.
  const std::array<std::uint32_t, 4> bgra = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  const auto rgba = dds(2, 1, {.flags = 0x41, .four_cc = "\0\0\0\0", .bit_count = 32, .masks = bgra})
                        .u8({3, 2, 1, 4, 30, 20, 10, 40})
                        .data;
  auto image = detail::decode_dds(rgba, detail::Target::Stored);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::Rgba8);
  EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{1, 2, 3, 4, 10, 20, 30, 40}));

  // The alpha mask is still in the header, but the flags lack bit 0x1 and a pixel has only 24
  // bits, so no alpha channel may appear.
  const auto rgb =
      dds(1, 1, {.flags = 0x40, .four_cc = "\0\0\0\0", .bit_count = 24, .masks = bgra}).u8({3, 2, 1}).data;
  image = detail::decode_dds(rgb, detail::Target::Stored);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::Rgb8);
  EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{1, 2, 3}));

  // Luminance with alpha, 8 bits each: kept as grey, or spread over red, green and blue on the direct
  // RGBA route.
  const auto grey =
      dds(1, 1, {.flags = 0x20001, .four_cc = "\0\0\0\0", .bit_count = 16, .masks = {0x00FF, 0, 0, 0xFF00}})
          .u8({9, 200})
          .data;
  // Bytes 9 and 200 read as 0xC809; the red mask 0x00FF picks the grey value 9 and 0xFF00 the
  // alpha 200.
  image = detail::decode_dds(grey, detail::Target::Stored);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::La8);
  EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{9, 200}));
  image = detail::decode_dds(grey, detail::Target::Rgba8);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{9, 9, 9, 200}));
}

TEST(Dds, RefusesBadFilesWithTheirText) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  auto wrong_size = dds(4, 4, {}).zeros(8).data;
  // Byte 4 is the low byte of the header size, just after the signature.
  wrong_size[4] = 100;
  // An 8 x 4 image needs two blocks of 8 bytes, so one block is too short. The 65536 x 65536 file
  // is short of data as well, but must be refused for its size first; its pixel count is 2^32,
  // which would wrap to 0 in 32 bits.
  const Case cases[] = {
      {"header cut short",
       [] {
         auto f = dds(4, 4, {}).data;
         f.resize(100);
         return f;
       }(),
       "unexpected end of data"},
      {"blocks cut short", dds(8, 4, {}).zeros(8).data, "unexpected end of data"},
      {"header size not 124", wrong_size, "Format error decoding Dds: invalid header size 100"},
      {"zero width", dds(0, 4, {}).zeros(8).data, "Format error decoding Dds: invalid dimensions 0x4"},
      {"BC5 by its FourCC", dds(4, 4, {.four_cc = "ATI2"}).zeros(16).data,
       "The decoder for Dds does not support the format features FourCC ATI2"},
      {"a Direct3D format number", dds(4, 4, {.four_cc = ""}).zeros(16).data,
       "The decoder for Dds does not support the format features FourCC 113"},
      {"the DX10 header", dds(4, 4, {.four_cc = "DX10"}).zeros(40).data,
       "The decoder for Dds does not support the format features DX10 extended header"},
      {"huge dimensions", dds(65536, 65536, {}).zeros(8).data, "Memory limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = detail::decode_dds(c.file, detail::Target::Stored);
    ASSERT_FALSE(image);
    EXPECT_EQ(to_string(image.error()), c.text);
  }
}

}  // namespace
}  // namespace vistrel::imaging
