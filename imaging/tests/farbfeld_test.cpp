/*
 * Checks the farbfeld decoder on files built in memory: big-endian samples must arrive as native
 * 16-bit values, and broken files must give the exact error text. The good file goes through the
 * public decode, which has to recognise the signature, while the bad ones go straight to the
 * decoder.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;

TEST(Farbfeld, DecodesBigEndianSamplesIntoNativeRgba16) {
  // Most samples have two different bytes, so a missed swap shows: 0x0102 would come out as 0x0201
  // on a little-endian machine.
  const auto file = ByteBuilder{}
                        .text("farbfeld")
                        .be32(2)
                        .be32(1)
                        .be16(0x0102)
                        .be16(0x0304)
                        .be16(0x0506)
                        .be16(0xFFFF)
                        .be16(0)
                        .be16(0xFF00)
                        .be16(0x00FF)
                        .be16(0x8000)
                        .data;
  const auto image = imaging::decode(file);  // through the signature table
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->width, 2U);
  EXPECT_EQ(image->height, 1U);
  EXPECT_EQ(image->color, ColorType::Rgba16);
  EXPECT_EQ(testing::samples16_of(*image),
            (std::vector<std::uint16_t>{0x0102, 0x0304, 0x0506, 0xFFFF, 0, 0xFF00, 0x00FF, 0x8000}));
}

TEST(Farbfeld, RefusesBadFilesWithTheirText) {
  // Returns the builder, not the bytes, so that a case can still append pixel data.
  const auto header = [](std::uint32_t w, std::uint32_t h) {
    return ByteBuilder{}.text("farbfeld").be32(w).be32(h);
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  // One pixel takes 8 bytes, so 7 are too few. An 8000 x 8000 image needs 512000000 bytes, which
  // is below the pixel budget of 536870912, so it gets past the limit and must fail on its absent
  // data instead.
  const Case cases[] = {
      {"header cut short", ByteBuilder{}.text("farbfeld").be32(1).data, "unexpected end of data"},
      {"pixels cut short", header(1, 1).zeros(7).data, "unexpected end of data"},
      {"zero height", header(1, 0).data, "Format error decoding Farbfeld: invalid dimensions 1x0"},
      {"huge dimensions", header(0xFFFFFFFF, 0xFFFFFFFF).data, "Memory limit exceeded"},
      {"within the budget but without its data", header(8000, 8000).data, "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = detail::decode_farbfeld(c.file, detail::Target::Stored);
    ASSERT_FALSE(image);
    EXPECT_EQ(to_string(image.error()), c.text);
  }
}

}  // namespace
}  // namespace vistrel::imaging
