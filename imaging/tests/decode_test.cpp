#include <string>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Decode, UnrecognisedAndUnsupportedContent) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {""sv, "The image format could not be determined"},
      {"\0\0\2\0\1\0\x20\x20"sv, "The image format could not be determined"},  // a cursor file
      {"GIF88a"sv, "The image format could not be determined"},
      {"\0\0\0\x1C"
       "ftypavif\0\0\0\0"sv,
       "The image format Avif is not supported"},
  };
  for (const auto& c : cases) {
    const auto bytes = bytes_of(c.bytes);
    const auto stored = decode(bytes);
    ASSERT_FALSE(stored);
    EXPECT_EQ(to_string(stored.error()), c.text);
    const auto rgba = decode_rgba8(bytes);
    ASSERT_FALSE(rgba);
    EXPECT_EQ(to_string(rgba.error()), c.text);
  }
}

TEST(Budget, CountsTheStoredTypeAndAllocatesTheOutputType) {
  // 8192 x 16384 Rgba8 is the budget exactly; one more row is over it.
  auto exact = detail::allocate_image(ImageFormat::Png, 8192, 16384, ColorType::Rgba8, ColorType::Rgba8);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->samples.size(), kPixelBudget);
  EXPECT_NE(exact->samples.data(), nullptr);

  const auto over = detail::allocate_image(ImageFormat::Png, 8192, 16385, ColorType::Rgba8, ColorType::Rgba8);
  ASSERT_FALSE(over);
  EXPECT_EQ(to_string(over.error()), "Memory limit exceeded");

  // Stored grey of the same size fits, even though its direct RGBA output is four times as large.
  auto grey = detail::allocate_image(ImageFormat::Png, 8192, 16385, ColorType::L8, ColorType::Rgba8);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->samples.size(), std::size_t{8192} * 16385 * 4);
  EXPECT_EQ(grey->color, ColorType::Rgba8);

  // The largest dimensions overflow 32 bits many times over; the check must not wrap.
  const auto huge = detail::allocate_image(ImageFormat::Tiff, 0xFFFFFFFF, 0xFFFFFFFF, ColorType::Rgba32F,
                                           ColorType::Rgba32F);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, ErrorKind::MemoryLimit);
}

}  // namespace
}  // namespace vistrel::imaging
