#include <cstring>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging {
namespace {

Rgba8Image filled(std::uint32_t w, std::uint32_t h, std::uint32_t rgba) {
  Rgba8Image image{w, h, PixelBuffer(std::size_t{w} * h * 4), false};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    std::memcpy(image.pixels.data() + i * 4, &rgba, 4);
  return image;
}

TEST(FitWithin, KeepsTheAspectRatioAndAtLeastOnePixel) {
  const struct {
    std::uint32_t w, h, max, out_w, out_h;
  } cases[] = {
      {400, 300, 100, 100, 75}, {300, 400, 100, 75, 100},  {100, 100, 99, 99, 99}, {5000, 2, 100, 100, 1},
      {2, 5000, 100, 1, 100},   {300, 200, 300, 300, 200}, {30, 20, 0, 1, 1},      {999, 10, 100, 100, 1},
  };
  for (const auto& c : cases) {
    const Rgba8Image out = fit_within(filled(c.w, c.h, 0xFF0000FFU), c.max);
    EXPECT_EQ(out.width, c.out_w) << c.w << "x" << c.h << " in " << c.max;
    EXPECT_EQ(out.height, c.out_h) << c.w << "x" << c.h << " in " << c.max;
    ASSERT_EQ(out.pixels.size(), std::size_t{c.out_w} * c.out_h * 4);
  }
}

TEST(FitWithin, AveragesTheAreaInLinearLight) {
  // Columns alternate black and white; halved, each output pixel covers one of each. The average of the
  // light is sRGB 188, not the 128 of averaging the encoded values.
  Rgba8Image stripes = filled(8, 4, 0xFF000000U);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 1; x < 8; x += 2)
      std::memset(stripes.pixels.data() + (y * 8 + x) * 4, 255, 4);
  }
  const Rgba8Image out = fit_within(stripes, 4);
  ASSERT_EQ(out.width, 4U);
  ASSERT_EQ(out.height, 2U);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    EXPECT_NEAR(out.pixels.data()[i], 188, 1);
    EXPECT_EQ(out.pixels.data()[i + 3], 255);
  }
}

TEST(FitWithin, TransparentPixelsLendNoColour) {
  // Opaque red beside fully transparent green: the result is red at half alpha, with no green in it.
  Rgba8Image image = filled(2, 1, 0xFF0000FFU);
  const std::uint32_t clear_green = 0x0000FF00U;
  std::memcpy(image.pixels.data() + 4, &clear_green, 4);
  const Rgba8Image out = fit_within(image, 1);
  ASSERT_EQ(out.pixels.size(), 4U);
  EXPECT_EQ(out.pixels.data()[0], 255);
  EXPECT_EQ(out.pixels.data()[1], 0);
  EXPECT_NEAR(out.pixels.data()[3], 128, 1);
}

TEST(FitWithin, ImageThatFitsIsCopiedUnchanged) {
  Rgba8Image image = filled(3, 2, 0x80402010U);
  image.opaque = true;
  const Rgba8Image out = fit_within(image, 3);
  ASSERT_EQ(out.pixels.size(), image.pixels.size());
  EXPECT_NE(out.pixels.data(), image.pixels.data());
  EXPECT_EQ(std::memcmp(out.pixels.data(), image.pixels.data(), image.pixels.size()), 0);
  EXPECT_TRUE(out.opaque);
}

}  // namespace
}  // namespace vistrel::imaging
