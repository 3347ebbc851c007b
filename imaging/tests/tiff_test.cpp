#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Imath/half.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <vistrel/imaging/resize.hpp>

#include "decoder_test_support.hpp"

namespace vistrel::imaging {
namespace {

using detail::decode_tiff;
using detail::Target;

constexpr std::uint16_t kNoAlpha = 0xFFFF;

struct Layout {
  std::uint32_t width = 20;
  std::uint32_t height = 18;
  std::uint16_t bits = 8;
  std::uint16_t samples = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t tile = 0;  // tile side; 0 writes strips
  std::uint32_t rows_per_strip = 4;
  std::uint16_t alpha = kNoAlpha;  // the extra sample's kind, if any
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  std::uint16_t predictor = PREDICTOR_NONE;
  bool big_endian = false;
  std::uint16_t fill_order = FILLORDER_MSB2LSB;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
};

std::vector<std::uint8_t> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `samples` (interleaved, 16-bit ones in native order) through libtiff into a temporary file and
// gives back the file's bytes.
std::vector<std::uint8_t> encode(const Layout& l, const std::vector<std::uint8_t>& samples,
                                 const std::vector<std::uint16_t>& colour_map = {}) {
  const std::string path = ::testing::TempDir() + "vistrel_tiff_" + std::to_string(::getpid()) + ".tif";
  TIFF* tif = TIFFOpen(path.c_str(), l.big_endian ? "wb" : "wl");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
  TIFFSetField(tif, TIFFTAG_FILLORDER, l.fill_order);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.sample_format);
  if (l.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
  if (l.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
  if (l.alpha != kNoAlpha) {
    const std::uint16_t kinds[] = {l.alpha};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
  }
  if (!colour_map.empty()) {
    const std::size_t n = colour_map.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, colour_map.data(), colour_map.data() + n, colour_map.data() + 2 * n);
  }
  const std::size_t sample_bytes = l.bits / 8;
  const std::size_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
  const std::size_t per_plane = l.samples / planes;  // samples of one pixel in one plane
  // The samples of plane p, pixel (x, y).
  const auto at = [&](std::size_t p, std::uint32_t x, std::uint32_t y) {
    return samples.data() + ((std::size_t{y} * l.width + x) * l.samples + p * per_plane) * sample_bytes;
  };
  const std::size_t pixel_bytes = per_plane * sample_bytes;
  if (l.tile != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    for (std::size_t p = 0; p < planes; ++p) {
      for (std::uint32_t y = 0; y < l.height; y += l.tile) {
        for (std::uint32_t x = 0; x < l.width; x += l.tile) {
          std::vector<std::uint8_t> tile(std::size_t{l.tile} * l.tile * pixel_bytes, 0);
          for (std::uint32_t ty = 0; ty < l.tile && y + ty < l.height; ++ty) {
            for (std::uint32_t tx = 0; tx < l.tile && x + tx < l.width; ++tx) {
              std::memcpy(&tile[(std::size_t{ty} * l.tile + tx) * pixel_bytes], at(p, x + tx, y + ty),
                          pixel_bytes);
            }
          }
          const auto index = TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(p));
          EXPECT_GE(TIFFWriteEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
        }
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip);
    const std::uint32_t strips = (l.height + l.rows_per_strip - 1) / l.rows_per_strip;
    for (std::size_t p = 0; p < planes; ++p) {
      for (std::uint32_t s = 0; s < strips; ++s) {
        std::vector<std::uint8_t> strip;
        for (std::uint32_t y = s * l.rows_per_strip; y < std::min(l.height, (s + 1) * l.rows_per_strip);
             ++y) {
          for (std::uint32_t x = 0; x < l.width; ++x)
            strip.insert(strip.end(), at(p, x, y), at(p, x, y) + pixel_bytes);
        }
        const auto index = static_cast<std::uint32_t>(s + p * strips);
        EXPECT_GE(TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
      }
    }
  }
  TIFFClose(tif);
  auto bytes = read_whole(path);
  std::remove(path.c_str());
  return bytes;
}

// Distinct values in every sample, also in the high byte of 16-bit ones; alpha never 0.
std::vector<std::uint8_t> pattern(const Layout& l) {
  std::vector<std::uint8_t> bytes;
  const std::size_t count = std::size_t{l.width} * l.height * l.samples;
  for (std::size_t i = 0; i < count; ++i) {
    const bool alpha = l.alpha != kNoAlpha && i % l.samples == l.samples - 1U;
    const auto value = static_cast<std::uint16_t>(alpha ? 0xFFFF - i * 97 % 0xF000 : i * 2731 + 17);
    if (l.bits == 16) {
      bytes.resize(bytes.size() + 2);
      std::memcpy(&bytes[bytes.size() - 2], &value, 2);
    } else {
      bytes.push_back(static_cast<std::uint8_t>(alpha ? 255 - i % 200 : value >> 3));
    }
  }
  return bytes;
}

TEST(TiffDecoder, StoredLayoutsDecodeExactlyInTheirOwnType) {
  struct Case {
    const char* name;
    Layout layout;
    ColorType color;
  };
  const Case cases[] = {
      {"grey 8 strips", {.rows_per_strip = 5}, ColorType::L8},
      {"grey+alpha 8 LZW",
       {.samples = 2, .compression = COMPRESSION_LZW, .alpha = EXTRASAMPLE_UNASSALPHA},
       ColorType::La8},
      {"RGB 8 Deflate tiles",
       {.samples = 3, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_ADOBE_DEFLATE, .tile = 16},
       ColorType::Rgb8},
      {"RGBA 8 PackBits",
       {.samples = 4,
        .photometric = PHOTOMETRIC_RGB,
        .compression = COMPRESSION_PACKBITS,
        .alpha = EXTRASAMPLE_UNASSALPHA},
       ColorType::Rgba8},
      {"grey 16", {.bits = 16, .rows_per_strip = 18}, ColorType::L16},
      {"grey+alpha 16 tiles",
       {.bits = 16, .samples = 2, .tile = 16, .alpha = EXTRASAMPLE_UNASSALPHA},
       ColorType::La16},
      {"RGB 16 LZW predictor",
       {.bits = 16,
        .samples = 3,
        .photometric = PHOTOMETRIC_RGB,
        .compression = COMPRESSION_LZW,
        .predictor = PREDICTOR_HORIZONTAL},
       ColorType::Rgb16},
      {"RGBA 16 Deflate tiles",
       {.bits = 16,
        .samples = 4,
        .photometric = PHOTOMETRIC_RGB,
        .compression = COMPRESSION_ADOBE_DEFLATE,
        .tile = 16,
        .alpha = EXTRASAMPLE_UNASSALPHA},
       ColorType::Rgba16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = pattern(c.layout);
    auto image = decode_tiff(encode(c.layout, samples), Target::Stored);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(image->width, c.layout.width);
    EXPECT_EQ(image->height, c.layout.height);
    EXPECT_EQ(image->color, c.color);
    EXPECT_EQ(testing::samples_of(*image), samples);
  }
}

// The value of float sample i: negative, above 1 and fractional, exact in half precision.
float float_value(std::size_t i) {
  return static_cast<float>(static_cast<int>(i % 101) - 20) / 64.0F;
}

// Float samples as the file stores them: half, single or double precision, after l.bits.
std::vector<std::uint8_t> float_pattern(const Layout& l) {
  const std::size_t width = l.bits / 8;
  std::vector<std::uint8_t> bytes(std::size_t{l.width} * l.height * l.samples * width);
  for (std::size_t i = 0; i < bytes.size() / width; ++i) {
    const float value = float_value(i);
    if (width == 2) {
      const std::uint16_t bits = half(value).bits();
      std::memcpy(&bytes[i * 2], &bits, 2);
    } else if (width == 8) {
      const double wide = value;
      std::memcpy(&bytes[i * 8], &wide, 8);
    } else {
      std::memcpy(&bytes[i * 4], &value, 4);
    }
  }
  return bytes;
}

// The same samples as the single-precision floats a decode gives.
std::vector<std::uint8_t> float_samples(const Layout& l) {
  std::vector<std::uint8_t> bytes(std::size_t{l.width} * l.height * l.samples * sizeof(float));
  for (std::size_t i = 0; i < bytes.size() / sizeof(float); ++i) {
    const float value = float_value(i);
    std::memcpy(&bytes[i * sizeof(float)], &value, sizeof value);
  }
  return bytes;
}

// The samples with each pixel's first (grey) float written three times, as RGB(A) floats.
std::vector<std::uint8_t> grey_as_rgb(const std::vector<std::uint8_t>& samples, std::size_t channels) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < samples.size(); at += channels * 4) {
    for (int copy = 0; copy < 2; ++copy)
      out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                 samples.begin() + static_cast<std::ptrdiff_t>(at + 4));
    out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
               samples.begin() + static_cast<std::ptrdiff_t>(at + channels * 4));
  }
  return out;
}

TEST(TiffDecoder, FloatSamplesBecomeFloatColour) {
  struct Case {
    const char* name;
    Layout layout;
    ColorType color;
  };
  const auto with = [&](Layout l) {
    l.bits = 32;
    l.sample_format = SAMPLEFORMAT_IEEEFP;
    return l;
  };
  const Case cases[] = {
      {"grey strips, Deflate, floating-point predictor",
       with({.compression = COMPRESSION_ADOBE_DEFLATE, .predictor = PREDICTOR_FLOATINGPOINT}),
       ColorType::Rgb32F},
      {"grey+alpha, LZW, horizontal predictor",
       with({.samples = 2,
             .compression = COMPRESSION_LZW,
             .alpha = EXTRASAMPLE_UNASSALPHA,
             .predictor = PREDICTOR_HORIZONTAL}),
       ColorType::Rgba32F},
      // libtiff 4.5's writer swaps the bytes of big-endian floats twice over with this predictor, so the
      // predictor's cases are little-endian.
      {"RGB tiles, Deflate, floating-point predictor",
       with({.samples = 3,
             .photometric = PHOTOMETRIC_RGB,
             .compression = COMPRESSION_ADOBE_DEFLATE,
             .tile = 16,
             .predictor = PREDICTOR_FLOATINGPOINT}),
       ColorType::Rgb32F},
      {"RGBA strips, big-endian",
       with({.samples = 4,
             .photometric = PHOTOMETRIC_RGB,
             .alpha = EXTRASAMPLE_UNASSALPHA,
             .big_endian = true}),
       ColorType::Rgba32F},
      {"grey+alpha tiles, LZW, floating-point predictor",
       with({.samples = 2,
             .compression = COMPRESSION_LZW,
             .tile = 16,
             .alpha = EXTRASAMPLE_UNASSALPHA,
             .predictor = PREDICTOR_FLOATINGPOINT}),
       ColorType::Rgba32F},
      {"half-precision RGB, Deflate, floating-point predictor",
       {.bits = 16,
        .samples = 3,
        .photometric = PHOTOMETRIC_RGB,
        .compression = COMPRESSION_ADOBE_DEFLATE,
        .predictor = PREDICTOR_FLOATINGPOINT,
        .sample_format = SAMPLEFORMAT_IEEEFP},
       ColorType::Rgb32F},
      {"half-precision grey+alpha tiles, big-endian",
       {.bits = 16,
        .samples = 2,
        .tile = 16,
        .alpha = EXTRASAMPLE_UNASSALPHA,
        .big_endian = true,
        .sample_format = SAMPLEFORMAT_IEEEFP},
       ColorType::Rgba32F},
      {"double-precision grey, LZW",
       {.bits = 64, .compression = COMPRESSION_LZW, .sample_format = SAMPLEFORMAT_IEEEFP},
       ColorType::Rgb32F},
      {"double-precision RGBA, big-endian",
       {.bits = 64,
        .samples = 4,
        .photometric = PHOTOMETRIC_RGB,
        .alpha = EXTRASAMPLE_UNASSALPHA,
        .big_endian = true,
        .sample_format = SAMPLEFORMAT_IEEEFP},
       ColorType::Rgba32F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = encode(c.layout, float_pattern(c.layout));
    const auto samples = float_samples(c.layout);
    auto image = decode_tiff(file, Target::Stored);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(image->width, c.layout.width);
    EXPECT_EQ(image->height, c.layout.height);
    EXPECT_EQ(image->color, c.color);
    const bool grey = c.layout.photometric == PHOTOMETRIC_MINISBLACK;
    EXPECT_EQ(testing::samples_of(*image), grey ? grey_as_rgb(samples, c.layout.samples) : samples);
    testing::expect_rgba8_route_matches_conversion(file);
  }
}

TEST(TiffDecoder, DeflateLayoutsDecodeExactly) {
  // Deflate goes through libdeflate directly where libtiff would only inflate (with or without the
  // horizontal predictor, 8-bit or native 16-bit samples), and through libtiff otherwise: both must give
  // the stored samples, also for a last strip shorter than the rest and for tiles cut by the edge.
  const auto deflate = [](Layout l) {
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    return l;
  };
  const Layout layouts[] = {
      deflate({.rows_per_strip = 5, .predictor = PREDICTOR_HORIZONTAL}),
      deflate({.samples = 2, .tile = 16, .alpha = EXTRASAMPLE_UNASSALPHA, .predictor = PREDICTOR_HORIZONTAL}),
      deflate({.samples = 3,
               .photometric = PHOTOMETRIC_RGB,
               .rows_per_strip = 7,
               .predictor = PREDICTOR_HORIZONTAL}),
      deflate({.samples = 4, .photometric = PHOTOMETRIC_RGB, .alpha = EXTRASAMPLE_UNASSALPHA}),
      deflate({.bits = 16,
               .samples = 4,
               .photometric = PHOTOMETRIC_RGB,
               .tile = 16,
               .alpha = EXTRASAMPLE_UNASSALPHA,
               .predictor = PREDICTOR_HORIZONTAL}),
      deflate({.bits = 16, .samples = 3, .photometric = PHOTOMETRIC_RGB, .predictor = PREDICTOR_HORIZONTAL}),
      // Through libtiff: big-endian 16-bit samples, and bits stored in reverse order.
      deflate({.bits = 16, .predictor = PREDICTOR_HORIZONTAL, .big_endian = true}),
      deflate({.samples = 3,
               .photometric = PHOTOMETRIC_RGB,
               .predictor = PREDICTOR_HORIZONTAL,
               .fill_order = FILLORDER_LSB2MSB}),
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << layout.bits << "-bit, " << layout.samples << " samples, tile "
                                      << layout.tile << ", predictor " << layout.predictor);
    const auto samples = pattern(layout);
    auto image = decode_tiff(encode(layout, samples), Target::Stored);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(testing::samples_of(*image), samples);
  }
}

TEST(TiffDecoder, PublicEntryPointsAgree) {
  // 8-bit layouts are widened to RGBA8 while they are read, strip by strip or tile by tile.
  const Layout layouts[] = {
      {.samples = 3, .photometric = PHOTOMETRIC_RGB},
      {.width = 7, .height = 3, .samples = 3, .photometric = PHOTOMETRIC_RGB, .rows_per_strip = 1},
      {.samples = 3, .photometric = PHOTOMETRIC_RGB, .tile = 16},
      {.samples = 2, .tile = 16, .alpha = EXTRASAMPLE_ASSOCALPHA},
      {.samples = 2, .compression = COMPRESSION_LZW, .alpha = EXTRASAMPLE_UNASSALPHA},
      {.samples = 4, .photometric = PHOTOMETRIC_RGB, .alpha = EXTRASAMPLE_ASSOCALPHA},
      {.rows_per_strip = 7},
      {.bits = 16},
      {.photometric = PHOTOMETRIC_MINISWHITE},
      // Uncompressed strips are widened from the file's bytes, but not ones whose bits libtiff reverses.
      {.samples = 3, .photometric = PHOTOMETRIC_RGB, .fill_order = FILLORDER_LSB2MSB},
  };
  for (const Layout& layout : layouts) {
    testing::expect_rgba8_route_matches_conversion(encode(layout, pattern(layout)));
  }
}

TEST(TiffDecoder, AFittedPictureIsTheWholeOneFilteredDown) {
  // Strips of integer samples go to the area filter as they are read; tiles, floats and the layouts of
  // libtiff's RGBA reader are decoded whole first. Each must give what the whole picture filtered down
  // gives.
  const Layout layouts[] = {
      {.width = 301,
       .height = 207,
       .samples = 3,
       .photometric = PHOTOMETRIC_RGB,
       .compression = COMPRESSION_LZW,
       .rows_per_strip = 5},
      {.width = 301,
       .height = 207,
       .samples = 4,
       .photometric = PHOTOMETRIC_RGB,
       .alpha = EXTRASAMPLE_ASSOCALPHA},
      {.width = 207,
       .height = 301,
       .bits = 16,
       .samples = 2,
       .compression = COMPRESSION_ADOBE_DEFLATE,
       .alpha = EXTRASAMPLE_UNASSALPHA,
       .predictor = PREDICTOR_HORIZONTAL},
      {.width = 301, .height = 207, .bits = 16, .big_endian = true},
      // Strips across many of the filter's runs.
      {.width = 2400,
       .height = 1300,
       .samples = 3,
       .photometric = PHOTOMETRIC_RGB,
       .compression = COMPRESSION_ADOBE_DEFLATE,
       .rows_per_strip = 16,
       .predictor = PREDICTOR_HORIZONTAL},
      {.width = 301, .height = 207, .samples = 3, .photometric = PHOTOMETRIC_RGB, .tile = 16},
      {.width = 301, .height = 207, .photometric = PHOTOMETRIC_MINISWHITE},
  };
  for (const Layout& layout : layouts) {
    const auto file = encode(layout, pattern(layout));
    const auto rgba = decode_rgba8(file);
    ASSERT_TRUE(rgba.has_value()) << to_string(rgba.error());
    for (const std::uint32_t side : {100U, 37U}) {
      SCOPED_TRACE(::testing::Message()
                   << layout.width << " x " << layout.height << ", " << layout.bits << "-bit, "
                   << layout.samples << " samples, tile " << layout.tile << ", in " << side);
      const auto fitted = decode_rgba8_fitted(file, {side, side, false});
      ASSERT_TRUE(fitted.has_value()) << to_string(fitted.error());
      const Rgba8Image whole = fit_within(*rgba, side);
      ASSERT_EQ(fitted->width, whole.width);
      ASSERT_EQ(fitted->height, whole.height);
      EXPECT_EQ(std::memcmp(fitted->pixels.data(), whole.pixels.data(), whole.pixels.size()), 0);
      EXPECT_EQ(fitted->opaque, whole.opaque);
    }
  }
}

TEST(TiffDecoder, AssociatedAlphaComesOutStraight) {
  const Layout layout{
      .width = 2, .height = 1, .samples = 4, .photometric = PHOTOMETRIC_RGB, .alpha = EXTRASAMPLE_ASSOCALPHA};
  // Premultiplied (100, 50, 0) at alpha 128, and white at alpha 255.
  const std::vector<std::uint8_t> samples = {100, 50, 0, 128, 255, 255, 255, 255};
  const std::vector<std::uint8_t> straight = {199, 100, 0, 128, 255, 255, 255, 255};
  auto direct = decode_tiff(encode(layout, samples), Target::Stored);
  ASSERT_TRUE(direct.has_value()) << to_string(direct.error());
  EXPECT_EQ(testing::samples_of(*direct), straight);

  // Floats too: RGBA kept as stored, and grey+alpha widened to RGBA.
  const auto as_bytes = [](const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  };
  Layout rgba_floats = layout;
  rgba_floats.bits = 32;
  rgba_floats.sample_format = SAMPLEFORMAT_IEEEFP;
  auto floats = decode_tiff(encode(rgba_floats, as_bytes({0.25F, 0.5F, 0.0F, 0.5F, 2.0F, 1.0F, 0.5F, 1.0F})),
                            Target::Stored);
  ASSERT_TRUE(floats.has_value()) << to_string(floats.error());
  EXPECT_EQ(testing::typed_samples_of<float>(*floats),
            (std::vector<float>{0.5F, 1.0F, 0.0F, 0.5F, 2.0F, 1.0F, 0.5F, 1.0F}));
  Layout grey_floats = rgba_floats;
  grey_floats.samples = 2;
  grey_floats.photometric = PHOTOMETRIC_MINISBLACK;
  auto grey = decode_tiff(encode(grey_floats, as_bytes({0.25F, 0.5F, 0.75F, 0.0F})), Target::Stored);
  ASSERT_TRUE(grey.has_value()) << to_string(grey.error());
  EXPECT_EQ(testing::typed_samples_of<float>(*grey),
            (std::vector<float>{0.5F, 0.5F, 0.5F, 0.5F, 0.75F, 0.75F, 0.75F, 0.0F}));

  Layout planar = layout;
  planar.planar = PLANARCONFIG_SEPARATE;
  auto through_rgba = decode_tiff(encode(planar, samples), Target::Stored);
  ASSERT_TRUE(through_rgba.has_value()) << to_string(through_rgba.error());
  EXPECT_EQ(testing::samples_of(*through_rgba), straight);
}

TEST(TiffDecoder, OtherLayoutsGoThroughRgbaWithRowsAsStored) {
  // Palette, planar RGB, white-is-zero grey and an orientation tag: all come out as RGBA8 in stored
  // row order (orientation is applied later, once, by its own step).
  const Layout palette{.width = 3, .height = 2, .photometric = PHOTOMETRIC_PALETTE};
  std::vector<std::uint16_t> map(3 * 256, 0);
  for (std::size_t i = 0; i < 256; ++i) {
    map[i] = static_cast<std::uint16_t>(i * 257);
    map[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);
    map[512 + i] = 0x8080;
  }
  const Layout planar{.width = 3,
                      .height = 2,
                      .samples = 3,
                      .photometric = PHOTOMETRIC_RGB,
                      .planar = PLANARCONFIG_SEPARATE,
                      .orientation = ORIENTATION_BOTRIGHT};
  const Layout white_is_zero{.width = 3, .height = 2, .photometric = PHOTOMETRIC_MINISWHITE};
  struct Case {
    const char* name;
    Layout layout;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint16_t> colour_map;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"palette", palette, {0, 10, 255, 1, 2, 3}, map, {0,   255, 128, 255, 10, 245, 128, 255,
                                                        255, 0,   128, 255, 1,  254, 128, 255,
                                                        2,   253, 128, 255, 3,  252, 128, 255}},
      {"planar upside down",
       planar,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       {},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
      {"white is zero", white_is_zero, {0, 255, 55, 1, 2, 3}, {}, {255, 255, 255, 255, 0,   0,   0,   255,
                                                                   200, 200, 200, 255, 254, 254, 254, 255,
                                                                   253, 253, 253, 255, 252, 252, 252, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_tiff(encode(c.layout, c.samples, c.colour_map), Target::Stored);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(image->color, ColorType::Rgba8);
    EXPECT_EQ(testing::samples_of(*image), c.expected);
  }
}

TEST(TiffDecoder, JpegCompressedRgbStaysClose) {
  const Layout layout{.width = 32,
                      .height = 16,
                      .samples = 3,
                      .photometric = PHOTOMETRIC_RGB,
                      .compression = COMPRESSION_JPEG,
                      .rows_per_strip = 16};
  std::vector<std::uint8_t> samples;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x)
      samples.insert(samples.end(),
                     {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 16), 90});
  }
  auto image = decode_tiff(encode(layout, samples), Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::Rgb8);
  const auto decoded = testing::samples_of(*image);
  ASSERT_EQ(decoded.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_NEAR(decoded[i], samples[i], 12) << "sample " << i;
}

TEST(TiffDecoder, ReadsFromReadOnlyMemory) {
  // libtiff is handed the bytes through read callbacks; nothing may write to them, also when the
  // samples need swapping or the bits reversing.
  const Layout layouts[] = {
      {.bits = 16, .samples = 3, .photometric = PHOTOMETRIC_RGB, .big_endian = true},
      {.samples = 3, .photometric = PHOTOMETRIC_RGB, .fill_order = FILLORDER_LSB2MSB},
      {.bits = 16, .compression = COMPRESSION_LZW, .predictor = PREDICTOR_HORIZONTAL, .big_endian = true},
      {.samples = 3,
       .photometric = PHOTOMETRIC_RGB,
       .planar = PLANARCONFIG_SEPARATE,
       .fill_order = FILLORDER_LSB2MSB},
  };
  for (const Layout& layout : layouts) {
    const auto samples = pattern(layout);
    const auto file = encode(layout, samples);
    void* block = ::mmap(nullptr, file.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memcpy(block, file.data(), file.size());
    ASSERT_EQ(::mprotect(block, file.size(), PROT_READ), 0);
    auto image = decode_tiff({static_cast<const std::uint8_t*>(block), file.size()}, Target::Stored);
    ::munmap(block, file.size());
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    if (layout.planar == PLANARCONFIG_CONTIG) {
      EXPECT_EQ(testing::samples_of(*image), samples);
    }
  }
}

TEST(TiffDecoder, TruncatedFilesFailQuietly) {
  for (const Layout& layout :
       {Layout{.samples = 3, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_LZW},
        Layout{.bits = 16, .tile = 16}, Layout{.photometric = PHOTOMETRIC_MINISWHITE}}) {
    testing::expect_every_prefix_fails(encode(layout, pattern(layout)), decode_tiff);
  }
}

// Where the directory of one_grey_strip ends: the header, the entry count, eight entries and the next
// directory's offset.
constexpr std::uint32_t kOneStripDirectoryEnd = 8 + 2 + 8 * 12 + 4;

// A little-endian TIFF of one 8-bit grey strip of `width` x `height` pixels, whose directory comes first
// and says the strip is `strip_bytes` at `strip_offset`; the strip itself is not included. With
// `rows_per_strip`, two strips of that many rows and the rest.
std::vector<std::uint8_t> one_grey_strip(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t strip_offset, std::uint32_t strip_bytes,
                                         std::uint32_t rows_per_strip = 0) {
  std::vector<std::uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](std::uint32_t v) {
    file.insert(file.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  // Two strips: offsets and byte counts as pairs of shorts, which fit in the entry; the second strip
  // follows the first and holds its rows in full.
  const bool two = rows_per_strip != 0;
  const auto pair = [&](std::uint16_t tag, std::uint32_t first, std::uint32_t second) {
    u16(tag);
    u16(3);
    u32(2);
    u16(first);
    u16(second);
  };
  u16(8);
  entry(TIFFTAG_IMAGEWIDTH, 4, width);
  entry(TIFFTAG_IMAGELENGTH, 4, height);
  entry(TIFFTAG_BITSPERSAMPLE, 3, 8);
  entry(TIFFTAG_COMPRESSION, 3, COMPRESSION_NONE);
  entry(TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_MINISBLACK);
  const std::uint32_t strip_rows = two ? rows_per_strip : height;
  if (two) {
    pair(TIFFTAG_STRIPOFFSETS, strip_offset, strip_offset + width * strip_rows);
  } else {
    entry(TIFFTAG_STRIPOFFSETS, 4, strip_offset);
  }
  entry(TIFFTAG_ROWSPERSTRIP, 4, strip_rows);
  if (two) {
    pair(TIFFTAG_STRIPBYTECOUNTS, strip_bytes, width * (height - strip_rows));
  } else {
    entry(TIFFTAG_STRIPBYTECOUNTS, 4, strip_bytes);
  }
  u32(0);
  return file;
}

// The same whose header claims `width` x `height` pixels, with a strip of 4 bytes (the directory's own).
std::vector<std::uint8_t> claimed_size(std::uint32_t width, std::uint32_t height) {
  return one_grey_strip(width, height, 8, 4);
}

TEST(TiffDecoder, TruncatedFilesAreReadErrors) {
  // Cut through the header, the directory (written last) or, with the directory first, the strips:
  // every cut is data that ends early, never "Format error".
  const Layout rgb{.samples = 3, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_LZW};
  const Layout tiles{.bits = 16, .tile = 16};
  const Layout floats{.bits = 32,
                      .compression = COMPRESSION_ADOBE_DEFLATE,
                      .predictor = PREDICTOR_FLOATINGPOINT,
                      .sample_format = SAMPLEFORMAT_IEEEFP};
  const Layout palette_like{.photometric = PHOTOMETRIC_MINISWHITE};
  for (const Layout& layout : {rgb, tiles, palette_like}) {
    testing::expect_every_prefix_ends_early(encode(layout, pattern(layout)), decode_tiff, 0);
  }
  testing::expect_every_prefix_ends_early(encode(floats, float_pattern(floats)), decode_tiff, 0);
  // libtiff writes the directory after the pixels; here it comes first, so that cuts go through the
  // strip itself.
  auto early = one_grey_strip(16, 8, kOneStripDirectoryEnd, 16 * 8);
  early.resize(early.size() + 16 * 8, 77);
  ASSERT_TRUE(decode_tiff(early, Target::Stored).has_value());
  testing::expect_every_prefix_ends_early(early, decode_tiff, 0);
}

TEST(TiffDecoder, UncompressedStripsWidenedFromTheFileFailAsTheyWouldBeRead) {
  // Widened to RGBA8, uncompressed strips are taken from the file where they lie; a strip cut short by
  // the end of the file, or claiming fewer bytes than its rows, fails with the same error as when it is
  // read through libtiff.
  const auto same_failure = [](const std::vector<std::uint8_t>& file) {
    const auto stored = decode_tiff(file, Target::Stored);
    const auto widened = decode_tiff(file, Target::Rgba8);
    ASSERT_FALSE(stored.has_value());
    ASSERT_FALSE(widened.has_value()) << "a file of " << file.size() << " bytes decoded";
    EXPECT_EQ(to_string(widened.error()), to_string(stored.error()));
    EXPECT_EQ(widened.error().kind, stored.error().kind);
  };
  auto whole = one_grey_strip(16, 8, kOneStripDirectoryEnd, 16 * 4, 4);
  whole.resize(whole.size() + 16 * 8, 9);
  ASSERT_TRUE(decode_tiff(whole, Target::Rgba8).has_value());
  for (std::size_t size = kOneStripDirectoryEnd; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    same_failure({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)});
  }
  auto short_count = one_grey_strip(16, 8, kOneStripDirectoryEnd, 16 * 4 - 1, 4);
  short_count.resize(short_count.size() + 16 * 8, 9);
  same_failure(short_count);
}

TEST(TiffDecoder, GigapixelHeaderIsRefusedBeforeAllocating) {
  const auto bomb = claimed_size(200000, 100000);
  const int status = testing::exit_status_with_capped_memory(
      [&] {
        auto image = decode_tiff(bomb, Target::Stored);
        return !image && to_string(image.error()) == "Memory limit exceeded" ? 0 : 1;
      },
      64U << 20);
  EXPECT_EQ(status, 0);
  // The same file at a size within the budget fails for its missing strip data instead: libtiff takes
  // the strip to run to the end of the file, which ends first.
  auto small = decode_tiff(claimed_size(2, 2), Target::Stored);
  EXPECT_TRUE(small.has_value());
  auto short_data = decode_tiff(claimed_size(3000, 3000), Target::Stored);
  ASSERT_FALSE(short_data.has_value());
  EXPECT_EQ(short_data.error().kind, ErrorKind::Io);
}

TEST(TiffDecoder, UncompressedStripShorterThanItsRowsIsDamaged) {
  // The first of two strips says it holds one byte less than its rows: libtiff, reading without a
  // mapping, would take its rows from the bytes at its offset whatever the count says.
  auto file = one_grey_strip(16, 8, kOneStripDirectoryEnd, 16 * 4 - 1, 4);
  file.resize(file.size() + 16 * 8, 9);
  auto image = decode_tiff(file, Target::Stored);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().kind, ErrorKind::FormatError);
  // With the count right the same file decodes.
  auto right = one_grey_strip(16, 8, kOneStripDirectoryEnd, 16 * 4, 4);
  right.resize(right.size() + 16 * 8, 9);
  EXPECT_TRUE(decode_tiff(right, Target::Stored).has_value());
}

// A 64 x 64 RGBA8 picture in 64 one-row Deflate strips, each of whose zlib streams inflates to a row and
// `extra` bytes more; the bytes each strip inflates to come back in `inflated`.
std::vector<std::uint8_t> strips_longer_than_rows(std::size_t extra,
                                                  std::vector<std::vector<std::uint8_t>>& inflated) {
  constexpr std::uint32_t kSide = 64;
  const std::string path = ::testing::TempDir() + "vistrel_tiff_long_" + std::to_string(::getpid()) + ".tif";
  TIFF* tif = TIFFOpen(path.c_str(), "wl");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  inflated.clear();
  for (std::uint32_t row = 0; row < kSide; ++row) {
    std::vector<std::uint8_t> data(kSide * 4 + extra);
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<std::uint8_t>(i == 0 ? 1 + row : 100 + row);
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(data.size())));
    uLongf size = packed.size();
    EXPECT_EQ(compress2(packed.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    EXPECT_EQ(TIFFWriteRawStrip(tif, row, packed.data(), static_cast<tmsize_t>(size)),
              static_cast<tmsize_t>(size));
    inflated.push_back(std::move(data));
  }
  TIFFClose(tif);
  auto bytes = read_whole(path);
  std::remove(path.c_str());
  return bytes;
}

TEST(TiffDecoder, DeflateStripsLongerThanTheirRowsAreReadWhole) {
  // libtiff 4.5 passed such strips to libdeflate, took its "insufficient space" for success, and left
  // most of every row as the heap had it. Each row must be the first bytes its stream inflates to.
  std::vector<std::vector<std::uint8_t>> inflated;
  const auto file = strips_longer_than_rows(64, inflated);
  for (int round = 0; round < 2; ++round) {
    // Different leftovers in the heap each time, so that unwritten bytes cannot pass by luck.
    std::vector<std::uint8_t> dirt(std::size_t{64} << 10, static_cast<std::uint8_t>(0x3C + 0x55 * round));
    volatile std::uint8_t* keep = dirt.data();
    (void)keep[dirt.size() - 1];
    dirt = {};
    auto image = decode_tiff(file, Target::Stored);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    ASSERT_EQ(image->color, ColorType::Rgba8);
    const auto samples = testing::samples_of(*image);
    ASSERT_EQ(samples.size(), std::size_t{64 * 64 * 4});
    for (std::size_t row = 0; row < 64; ++row) {
      ASSERT_TRUE(std::equal(inflated[row].begin(), inflated[row].begin() + 256,
                             samples.begin() + static_cast<std::ptrdiff_t>(row * 256)))
          << "row " << row;
    }
  }
}

}  // namespace
}  // namespace vistrel::imaging
