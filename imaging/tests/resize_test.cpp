#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// The area filter worked out in double precision, pixel by pixel, from its definition: every input
// pixel counts with the part of it that the output pixel covers, colour in linear light weighted by
// alpha.
std::vector<int> area_average(const Rgba8Image& in, std::uint32_t out_w, std::uint32_t out_h) {
  const auto linear = [](int k) {
    const double c = k / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const auto encode = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return static_cast<int>(
        std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
  };
  const double sx = static_cast<double>(in.width) / out_w;
  const double sy = static_cast<double>(in.height) / out_h;
  std::vector<int> out;
  for (std::uint32_t oy = 0; oy < out_h; ++oy) {
    for (std::uint32_t ox = 0; ox < out_w; ++ox) {
      double sum[4] = {};
      // Only the rows and columns that can overlap the output pixel, with a margin of one.
      const auto y_end = std::min<std::uint32_t>(in.height, static_cast<std::uint32_t>((oy + 1) * sy) + 2);
      const auto x_end = std::min<std::uint32_t>(in.width, static_cast<std::uint32_t>((ox + 1) * sx) + 2);
      for (auto y = static_cast<std::uint32_t>(std::max(0.0, oy * sy - 1)); y < y_end; ++y) {
        const double h = std::min(y + 1.0, (oy + 1) * sy) - std::max<double>(y, oy * sy);
        for (auto x = static_cast<std::uint32_t>(std::max(0.0, ox * sx - 1)); h > 0 && x < x_end; ++x) {
          const double w = std::min(x + 1.0, (ox + 1) * sx) - std::max<double>(x, ox * sx);
          if (w <= 0) continue;
          const std::uint8_t* p = in.pixels.data() + (std::size_t{y} * in.width + x) * 4;
          const double weight = w * h * p[3] / 255.0;
          for (int c = 0; c < 3; ++c)
            sum[c] += weight * linear(p[c]);
          sum[3] += weight;
        }
      }
      for (int c = 0; c < 3; ++c)
        out.push_back(sum[3] > 0 ? encode(sum[c] / sum[3]) : 0);
      out.push_back(static_cast<int>(std::lround(sum[3] / (sx * sy) * 255)));
    }
  }
  return out;
}

TEST(FitWithin, EveryPixelIsTheAreaAverageOfWhatItCovers) {
  const struct {
    std::uint32_t w, h, max;
  } cases[] = {{37, 23, 10},
               {101, 7, 16},
               {9, 40, 13},
               {64, 64, 32},
               {1000, 3, 999},
               // Wide enough to be taken in several runs of columns, and large enough for several bands
               // of rows on several threads.
               {3000, 700, 1283}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.max));
    Rgba8Image image{c.w, c.h, PixelBuffer(std::size_t{c.w} * c.h * 4), false};
    std::uint32_t seed = c.w * 31 + c.h;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      seed = seed * 1664525U + 1013904223U;
      image.pixels.data()[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    std::memset(image.pixels.data(), 0, 4 * 3);  // a clear corner, all of whose colour must vanish
    const Rgba8Image out = fit_within(image, c.max);
    const auto expected = area_average(image, out.width, out.height);
    ASSERT_EQ(out.pixels.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
      worst = std::max(worst, std::abs(out.pixels.data()[i] - expected[i]));
    // Single-precision sums and the encoding table may land one level off the exact value.
    EXPECT_LE(worst, 1);
  }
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
