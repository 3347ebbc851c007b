// The PngSuite against libpng: every valid file gives libpng's pixels on every route, every damaged one
// is refused; and files made from the suite with the kinds of damage libpng refuses, or with keys that
// libpng cuts to the bit depth.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

#include "fixtures.hpp"
#include "imaging/tests/libpng_reference.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;

constexpr const char* kSuite = VISTREL_PNG_SUITE;

Bytes suite_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(kSuite) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fit no picture of the suite fills, so that the fitted decode shows it whole.
constexpr Fit kWhole{1U << 20, 1U << 20, false};
constexpr Fit kSmall{8, 8, false};

// The ways the programs and the tests get RGBA8 pixels from a file; the last one shows the picture
// smaller than its size.
std::vector<std::pair<const char*, std::expected<Rgba8Image, ImageError>>> every_route(const Bytes& file) {
  auto stored = decode(file);
  std::expected<Rgba8Image, ImageError> converted =
      stored ? std::expected<Rgba8Image, ImageError>(to_rgba8(std::move(*stored)))
             : std::unexpected(stored.error());
  std::vector<std::pair<const char*, std::expected<Rgba8Image, ImageError>>> routes;
  routes.emplace_back("decode and to_rgba8", std::move(converted));
  routes.emplace_back("decode_rgba8", decode_rgba8(file));
  routes.emplace_back("decode_rgba8_fitted, whole", decode_rgba8_fitted(file, kWhole));
  routes.emplace_back("decode_rgba8_fitted, smaller", decode_rgba8_fitted(file, kSmall));
  return routes;
}

// libpng reads `file`, and every route gives its pixels (the one that shows it smaller, a picture within
// the fit); the opaque flag only where every alpha is 255.
void expect_libpngs_pixels(const Bytes& file) {
  const testing::LibpngAnswer reference = testing::read_with_libpng(file);
  ASSERT_TRUE(reference.read) << reference.error;
  for (const auto& [route, image] : every_route(file)) {
    SCOPED_TRACE(route);
    ASSERT_TRUE(image) << to_string(image.error());
    const auto pixels = image->pixels.bytes();
    if (image->opaque) {
      for (std::size_t i = 3; i < pixels.size(); i += 4)
        ASSERT_EQ(pixels[i], 255) << "pixel " << i / 4 << " of a picture flagged opaque";
    }
    if (std::string_view(route).ends_with("smaller")) {
      EXPECT_LE(image->width, kSmall.width);
      EXPECT_LE(image->height, kSmall.height);
      continue;
    }
    ASSERT_EQ(image->width, reference.width);
    ASSERT_EQ(image->height, reference.height);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), reference.rgba.begin(), reference.rgba.end()));
  }
}

// libpng refuses `file`, and so does every route, with a damaged-data text.
void expect_refused(const Bytes& file) {
  EXPECT_FALSE(testing::read_with_libpng(file).read);
  for (const auto& [route, image] : every_route(file)) {
    SCOPED_TRACE(route);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().kind == ErrorKind::FormatError || image.error().kind == ErrorKind::Io)
        << to_string(image.error());
  }
}

bool has_png_signature(const Bytes& file) {
  constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return file.size() >= 8 && std::equal(std::begin(kSignature), std::end(kSignature), file.begin());
}

TEST(PngSuite, ValidFilesGiveLibpngsPixelsAndDamagedOnesAreRefused) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_GT(names.size(), 150U);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes file = suite_file(name);
    if (name[0] != 'x') {
      expect_libpngs_pixels(file);
    } else if (has_png_signature(file)) {
      expect_refused(file);
    } else {
      // A damaged signature is no PNG signature: the file is not recognised at all.
      for (const auto& [route, image] : every_route(file)) {
        ASSERT_FALSE(image) << route;
        EXPECT_EQ(image.error().kind, ErrorKind::UnknownFormat) << route;
      }
    }
  }
}

// `png` with `count` bytes at `at` replaced by `bytes` (none to remove them).
Bytes edited(const Bytes& png, std::size_t at, std::size_t count, const Bytes& bytes) {
  Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at + count), png.end());
  return out;
}

std::uint32_t length_at(const Bytes& png, std::size_t chunk) {
  return (std::uint32_t{png[chunk]} << 24) | (std::uint32_t{png[chunk + 1]} << 16) |
         (std::uint32_t{png[chunk + 2]} << 8) | png[chunk + 3];
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

struct Case {
  const char* name;
  Bytes file;
};

TEST(PngSuite, DamageLibpngRefusesIsRefusedOnEveryRoute) {
  const Bytes rgb16 = suite_file("cs3n2c16.png");
  const std::size_t rgb16_data = testing::find_png_chunk(rgb16, "IDAT");
  const Bytes grey = suite_file("basn0g08.png");
  const std::size_t grey_data = testing::find_png_chunk(grey, "IDAT");
  const std::uint32_t grey_size = length_at(grey, grey_data);
  const Bytes palette = suite_file("basn3p08.png");
  const std::size_t plte = testing::find_png_chunk(palette, "PLTE");
  Bytes second_plte(palette.begin() + static_cast<std::ptrdiff_t>(plte),
                    palette.begin() + static_cast<std::ptrdiff_t>(plte + 12 + length_at(palette, plte)));
  second_plte[8] ^= 0xFF;  // the first entry's red
  const Bytes rgb = suite_file("basn2c08.png");
  const Bytes odd_type = testing::png_chunk(std::string_view("a\0cd", 4), Bytes{'h', 'i'});
  const Case cases[] = {
      // The stream no longer ends where it did; the rows fill up before its end is missed.
      {"one bit flipped in the image data",
       [&] {
         Bytes b = rgb16;
         b[rgb16_data + 8 + 116] ^= 0x80;
         return testing::with_fixed_png_crcs(b);
       }()},
      {"the Adler-32 removed",
       [&] {
         Bytes b = edited(grey, grey_data + 8 + grey_size - 4, 4, {});
         const Bytes length = be32(grey_size - 4);
         std::copy(length.begin(), length.end(), b.begin() + static_cast<std::ptrdiff_t>(grey_data));
         return testing::with_fixed_png_crcs(b);
       }()},
      {"a wrong Adler-32", testing::with_fixed_png_crcs(
                               edited(grey, grey_data + 8 + grey_size - 1, 1,
                                      {static_cast<std::uint8_t>(grey[grey_data + 8 + grey_size - 1] ^ 1)}))},
      {"a second PLTE before the image data",
       testing::with_fixed_png_crcs(testing::insert_png_chunk(palette, "IDAT", second_plte))},
      {"a chunk type with a NUL byte", testing::insert_png_chunk(rgb, "IDAT", odd_type)},
      {"a chunk type with a digit",
       testing::insert_png_chunk(rgb, "IEND", testing::png_chunk("t3Xt", Bytes{'k'}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.file);
  }
}

// libpng compares a grey or RGB key cut to the bit depth; every route gives the pixels it gives.
TEST(PngSuite, KeysBeyondTheBitDepthAreCutAsLibpngCutsThem) {
  const Bytes low = suite_file("tbbn0g04.png");
  const std::size_t trns = testing::find_png_chunk(low, "tRNS");
  const Case cases[] = {
      {"4-bit grey, key 0x040F", testing::with_fixed_png_crcs(edited(low, trns + 8, 2, {0x04, 0x0F}))},
      {"8-bit grey, key 0x0140", testing::insert_png_chunk(suite_file("basn0g08.png"), "IDAT",
                                                           testing::png_chunk("tRNS", Bytes{0x01, 0x40}))},
      {"8-bit RGB, key red 0x01FF",
       testing::insert_png_chunk(suite_file("basn2c08.png"), "IDAT",
                                 testing::png_chunk("tRNS", Bytes{0x01, 0xFF, 0, 0xFF, 0, 0xFF}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_libpngs_pixels(c.file);
    // The key matches some pixels once cut, so that the check above is about something.
    const testing::LibpngAnswer reference = testing::read_with_libpng(c.file);
    bool any_clear = false;
    for (std::size_t i = 3; i < reference.rgba.size(); i += 4)
      any_clear = any_clear || reference.rgba[i] == 0;
    EXPECT_TRUE(any_clear);
  }
}

}  // namespace
}  // namespace vistrel::imaging
