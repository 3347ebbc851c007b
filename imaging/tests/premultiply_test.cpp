#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging {
namespace {

// The rule, written out independently of the table: decode to linear light, scale by alpha, encode,
// round halves up.
int reference(int k, int a) {
  if (a == 0) return 0;
  if (a == 255) return k;
  const double c = k / 255.0;
  const double linear = (k <= 10 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * a / 255.0;
  double e = 0;
  if (linear <= 0) {
    e = 0;
  } else if (linear <= 0.0031308) {
    e = 255 * 12.92 * linear;
  } else if (linear <= 1) {
    e = 255 * (1.055 * std::pow(linear, 1 / 2.4) - 0.055);
  } else {
    e = 255;
  }
  return static_cast<int>(std::floor(e + 0.5));
}

TEST(Premultiply, TableFollowsTheRuleForEveryPair) {
  int mismatches = 0;
  for (int a = 0; a < 256; ++a) {
    for (int k = 0; k < 256; ++k) {
      const int got = premultiplied_channel(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(a));
      if (got != reference(k, a) && ++mismatches <= 10)
        ADD_FAILURE() << "k=" << k << " a=" << a << " got " << got;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

Rgba8Image rgba(std::initializer_list<std::uint8_t> bytes, bool opaque = false) {
  Rgba8Image image{static_cast<std::uint32_t>(bytes.size() / 4), 1, PixelBuffer(bytes.size()), opaque};
  std::memcpy(image.pixels.data(), std::data(bytes), bytes.size());
  return image;
}

std::vector<std::uint8_t> pixels_of(const Rgba8Image& image) {
  return {image.pixels.data(), image.pixels.data() + image.pixels.size()};
}

TEST(Premultiply, AppliesToEachPixelByItsAlpha) {
  // More than eight pixels, so that both the run skipping and the per-pixel path are taken.
  Rgba8Image image = rgba({255, 255, 255, 128, 10, 20, 30, 0,   200, 100, 50, 255, 9,  9,  9,  255,
                           9,   9,   9,   255, 9,  9,  9,  255, 9,   9,   9,  255, 9,  9,  9,  255,
                           9,   9,   9,   255, 9,  9,  9,  255, 9,   9,   9,  255, 60, 70, 80, 1});
  premultiply_srgb(image);
  const auto out = pixels_of(image);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 12),
            (std::vector<std::uint8_t>{188, 188, 188, 128, 0, 0, 0, 0, 200, 100, 50, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 4, out.end()),
            (std::vector<std::uint8_t>{static_cast<std::uint8_t>(reference(60, 1)),
                                       static_cast<std::uint8_t>(reference(70, 1)),
                                       static_cast<std::uint8_t>(reference(80, 1)), 1}));
}

// A picture large enough to be shared out among threads, with a row length that does not divide evenly,
// and every pixel its own mix of alpha and colour: each pixel is premultiplied exactly once.
TEST(Premultiply, LargePictureGivesTheTableValueForEveryPixel) {
  const std::uint32_t width = 3001;
  const std::uint32_t height = 1999;
  Rgba8Image image{width, height, PixelBuffer(std::size_t{width} * height * 4), false};
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    seed = seed * 1664525U + 1013904223U;
    image.pixels.data()[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  const auto before = pixels_of(image);
  premultiply_srgb(image);
  const auto after = pixels_of(image);
  std::size_t mismatches = 0;
  for (std::size_t p = 0; p < before.size(); p += 4) {
    const std::uint8_t a = before[p + 3];
    for (std::size_t c = 0; c < 3; ++c)
      mismatches += after[p + c] != premultiplied_channel(before[p + c], a) ? 1 : 0;
    mismatches += after[p + 3] != a ? 1 : 0;
  }
  EXPECT_EQ(mismatches, 0U);
}

TEST(Premultiply, OpaqueImageIsLeftAlone) {
  // The flag promises alpha 255 everywhere; the pixels here break that promise on purpose to show that
  // nothing is looked at.
  Rgba8Image image = rgba({255, 255, 255, 128}, /*opaque=*/true);
  premultiply_srgb(image);
  EXPECT_EQ(pixels_of(image), (std::vector<std::uint8_t>{255, 255, 255, 128}));
}

}  // namespace
}  // namespace vistrel::imaging
