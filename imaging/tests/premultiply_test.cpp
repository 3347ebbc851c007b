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

// The value before rounding, from the sRGB definition evaluated in long double: decoding is linear up to
// an encoded 0.04045 (which falls between k = 10 and k = 11), encoding linear up to 0.0031308.
long double exact_premultiplied(int k, int a) {
  if (a == 0) return 0;
  if (a == 255) return k;
  const long double c = k / 255.0L;
  const long double linear =
      (c <= 0.04045L ? c / 12.92L : std::pow((c + 0.055L) / 1.055L, 2.4L)) * a / 255.0L;
  if (linear <= 0) return 0;
  if (linear <= 0.0031308L) return 255 * 12.92L * linear;
  if (linear <= 1) return 255 * (1.055L * std::pow(linear, 1 / 2.4L) - 0.055L);
  return 255;
}

TEST(Premultiply, TableMatchesTheDefinitionInLongDouble) {
  int mismatches = 0;
  for (int a = 0; a < 256; ++a) {
    for (int k = 0; k < 256; ++k) {
      const long double exact = exact_premultiplied(k, a);
      const int got = premultiplied_channel(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(a));
      // Within a hair of a half either neighbour is a faithful rounding of the definition.
      const long double below = std::floor(exact);
      const bool near_half = std::fabs(exact - below - 0.5L) < 1e-9L;
      const bool right =
          near_half ? (got == below || got == below + 1) : got == static_cast<int>(std::floor(exact + 0.5L));
      if (!right && ++mismatches <= 10)
        ADD_FAILURE() << "k=" << k << " a=" << a << " got " << got << " exact " << static_cast<double>(exact);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Premultiply, HandCheckedEntries) {
  struct Case {
    int k, a, want;
  };
  // Worked out on paper (and to 50 digits with Python's decimal): the value before rounding is in the
  // comment. In the linear segment the result is k * a / 255.
  const Case cases[] = {
      {255, 128, 188},  // 187.845
      {255, 1, 13},     // 12.709: the smallest alpha lifts full white above the linear segment
      {200, 100, 131},  // 130.876
      {128, 64, 66},    // 65.814
      {10, 128, 5},     // 5.0196, linear segment
      {10, 51, 2},      // exactly 2
      {1, 128, 1},      // 0.50196 rounds up
      {1, 127, 0},      // 0.49804 rounds down
      {11, 1, 0},       // 0.0432
      {0, 200, 0},     {77, 0, 0}, {77, 255, 77},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(premultiplied_channel(static_cast<std::uint8_t>(c.k), static_cast<std::uint8_t>(c.a)), c.want)
        << "k=" << c.k << " a=" << c.a;
  }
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

TEST(PremultiplyPlain, EveryPairIsTheNearestIntegerToTheProduct) {
  int mismatches = 0;
  for (int a = 0; a < 255; ++a) {
    for (int k = 0; k < 256; ++k) {
      Rgba8Image image = rgba({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                               static_cast<std::uint8_t>(k / 2), static_cast<std::uint8_t>(a)});
      premultiply_plain(image);
      const auto out = pixels_of(image);
      const int want[] = {k, 255 - k, k / 2};
      for (int c = 0; c < 3; ++c) {
        if (out[static_cast<std::size_t>(c)] != std::lround(want[c] * a / 255.0L) && ++mismatches <= 10)
          ADD_FAILURE() << "k=" << want[c] << " a=" << a << " got " << int{out[static_cast<std::size_t>(c)]};
      }
      if (out[3] != a) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PremultiplyPlain, StaysInSrgbValuesAndLeavesOpaquePixelsAlone) {
  // Half-transparent white: 128 here, where the sRGB table gives 188; 200 at alpha 100 gives 78.43.
  Rgba8Image image = rgba({255, 255, 255, 128, 200, 1, 1, 100, 9, 8, 7, 255, 1, 1, 1, 127, 60, 70, 80, 0});
  premultiply_plain(image);
  EXPECT_EQ(pixels_of(image), (std::vector<std::uint8_t>{128, 128, 128, 128, 78, 0,   0, 100, 9, 8,
                                                         7,   255, 0,   0,   0,  127, 0, 0,   0, 0}));
  Rgba8Image promised = rgba({255, 255, 255, 128}, /*opaque=*/true);
  premultiply_plain(promised);
  EXPECT_EQ(pixels_of(promised), (std::vector<std::uint8_t>{255, 255, 255, 128}));
}

}  // namespace
}  // namespace vistrel::imaging
