#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

#include "area_filter.hpp"
#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;
using testing::JpegOptions;

constexpr std::uint32_t kWidth = 24;
constexpr std::uint32_t kHeight = 16;

// Four flat quadrants, so that the lossy coding leaves each colour close to what was written.
Bytes quadrants(int channels, const std::uint8_t (&colours)[4][4]) {
  Bytes samples;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const auto& c = colours[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
      samples.insert(samples.end(), c, c + channels);
    }
  }
  return samples;
}

constexpr std::uint8_t kColours[4][4] = {
    {200, 30, 40, 0}, {20, 180, 60, 0}, {30, 40, 220, 0}, {250, 250, 250, 0}};

// The centre pixel of each quadrant, which block edges do not blur.
void expect_quadrants_near(const DecodedImage& image, int channels, const std::uint8_t (&colours)[4][4],
                           int tolerance) {
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);
  for (int q = 0; q < 4; ++q) {
    const std::uint32_t x = (q % 2 == 0 ? kWidth / 4 : 3 * kWidth / 4);
    const std::uint32_t y = (q < 2 ? kHeight / 4 : 3 * kHeight / 4);
    const std::uint8_t* p =
        image.samples.data() + (std::size_t{y} * kWidth + x) * bytes_per_pixel(image.color);
    for (int c = 0; c < channels; ++c) {
      EXPECT_NEAR(p[c], colours[q][c], tolerance) << "quadrant " << q << " channel " << c;
    }
  }
}

void expect_direct_route_matches(const Bytes& jpeg) {
  auto stored = decode(jpeg);
  ASSERT_TRUE(stored);
  const Rgba8Image converted = to_rgba8(std::move(*stored));
  auto direct = decode_rgba8(jpeg);
  ASSERT_TRUE(direct) << to_string(direct.error());
  ASSERT_EQ(direct->pixels.size(), converted.pixels.size());
  EXPECT_EQ(std::memcmp(direct->pixels.data(), converted.pixels.data(), converted.pixels.size()), 0);
  EXPECT_TRUE(direct->opaque);
}

TEST(JpegDecode, ColourBaselineAndProgressive) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes jpeg = testing::encode_jpeg(kWidth, kHeight, quadrants(3, kColours),
                                            JpegOptions{.in = JCS_RGB, .progressive = progressive});
    auto image = decode(jpeg);
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image->color, ColorType::Rgb8);
    expect_quadrants_near(*image, 3, kColours, 4);
    expect_direct_route_matches(jpeg);
  }
}

TEST(JpegDecode, GreyIsL8) {
  constexpr std::uint8_t kGreys[4][4] = {{10}, {90}, {170}, {240}};
  const Bytes jpeg =
      testing::encode_jpeg(kWidth, kHeight, quadrants(1, kGreys), JpegOptions{.in = JCS_GRAYSCALE});
  auto image = decode(jpeg);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::L8);
  expect_quadrants_near(*image, 1, kGreys, 2);
  expect_direct_route_matches(jpeg);
}

TEST(JpegDecode, AdobeCmykBecomesRgb) {
  // Photoshop writes CMYK inverted (255 = no ink) with an Adobe marker, as libjpeg does for CMYK input.
  // Ink (c, m, y, k) = (0, 255, 255, 0) is red; (0, 0, 0, 128) a mid grey; no ink at all is white.
  constexpr std::uint8_t kInverted[4][4] = {
      {255, 0, 0, 255}, {255, 255, 255, 127}, {255, 255, 255, 255}, {0, 255, 0, 255}};
  constexpr std::uint8_t kRgb[4][4] = {{255, 0, 0}, {127, 127, 127}, {255, 255, 255}, {0, 255, 0}};
  const Bytes jpeg =
      testing::encode_jpeg(kWidth, kHeight, quadrants(4, kInverted), JpegOptions{.in = JCS_CMYK});
  auto image = decode(jpeg);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->color, ColorType::Rgb8);
  expect_quadrants_near(*image, 3, kRgb, 4);
  expect_direct_route_matches(jpeg);
}

TEST(JpegDecode, DataEndingEarlyIsAnError) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes jpeg = testing::encode_jpeg(kWidth, kHeight, quadrants(3, kColours),
                                            JpegOptions{.in = JCS_RGB, .progressive = progressive});
    const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 3 / 4));
    for (const bool rgba : {false, true}) {
      const auto error = rgba ? decode_rgba8(cut).error() : decode(cut).error();
      EXPECT_EQ(error.kind, ErrorKind::Io);
      EXPECT_EQ(to_string(error), "Premature end of JPEG file");
    }
  }
}

TEST(JpegDecode, MalformedDataGivesTheLibrarysMessage) {
  Bytes jpeg = testing::encode_jpeg(kWidth, kHeight, quadrants(3, kColours));
  // The frame header's precision byte: SOF0 is FF C0, then two length bytes, then the precision. The
  // format knows 8 and 12 bits (which the library does not decode, an unsupported feature) and no 9.
  for (std::size_t i = 0; i + 4 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 4] = 9;
      break;
    }
  }
  const auto result = decode(jpeg);
  ASSERT_FALSE(result);
  EXPECT_EQ(to_string(result.error()), "Format error decoding Jpeg: Unsupported JPEG data precision 9");

  const Bytes header_only = {0xFF, 0xD8, 0xFF};
  EXPECT_EQ(decode(header_only).error().kind, ErrorKind::Io);
}

// A progressive grey JPEG written by hand: one code in each Huffman table (DC difference 0, AC end of
// block), a first DC scan, then `ac_scans` scans of the AC band, each with `data_bytes` of coded data
// (one bit a block; 0 bytes is a scan whose data is missing).
Bytes many_scans(std::uint16_t side, int ac_scans, std::size_t data_bytes) {
  Bytes b = {0xFF, 0xD8};
  const auto segment = [&b](std::uint8_t marker, std::initializer_list<std::uint8_t> head,
                            std::size_t zeros = 0) {
    const std::size_t length = 2 + head.size() + zeros;
    b.insert(b.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
    b.insert(b.end(), head);
    b.insert(b.end(), zeros, 0);
  };
  b.insert(b.end(), {0xFF, 0xDB, 0, 67, 0});  // quantisation table 0, all ones
  b.insert(b.end(), 64, 1);
  segment(0xC2, {8, std::uint8_t(side >> 8), std::uint8_t(side), std::uint8_t(side >> 8), std::uint8_t(side),
                 1, 1, 0x11, 0});
  // The rest of each count list and the one value are zeros.
  segment(0xC4, {0x00, 1}, 16);  // DC table: one code of length 1, for difference 0
  segment(0xC4, {0x10, 1}, 16);  // AC table: one code of length 1, for end of block
  const std::size_t blocks_bytes = (std::size_t{side} / 8) * (side / 8) / 8;
  segment(0xDA, {1, 1, 0x00, 0, 0, 0});
  b.insert(b.end(), blocks_bytes, 0);
  for (int i = 0; i < ac_scans; ++i) {
    segment(0xDA, {1, 1, 0x00, 1, 63, 0});
    b.insert(b.end(), data_bytes, 0);
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

TEST(JpegDecode, ScansAreBoundedAndEachMustHoldItsData) {
  // The hand-made file itself decodes: a flat mid-grey.
  auto ok = decode(many_scans(64, 5, 8));
  ASSERT_TRUE(ok) << to_string(ok.error());
  EXPECT_EQ(ok->samples.data()[0], 128);

  // Hundreds of scans, each a pass over the picture for a few bytes of file.
  const auto too_many = decode(many_scans(64, 300, 8));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(to_string(too_many.error()), "Format error decoding Jpeg: JPEG image has more than 256 scans");

  // A scan without its data would be padded with grey; a 2 KB file of such scans for an 8000 x 8000
  // picture kept the decoder busy for seconds.
  const auto empty = decode(many_scans(64, 1, 0));
  ASSERT_FALSE(empty);
  EXPECT_EQ(to_string(empty.error()),
            "Format error decoding Jpeg: Corrupt JPEG data: premature end of data segment");
}

TEST(JpegDecode, HugeFrameIsRefusedBeforeDecoding) {
  Bytes jpeg = testing::encode_jpeg(kWidth, kHeight, quadrants(3, kColours));
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // height and width 60000: 10.8 GB of RGB
      jpeg[i + 5] = 0xEA;
      jpeg[i + 6] = 0x60;
      jpeg[i + 7] = 0xEA;
      jpeg[i + 8] = 0x60;
      break;
    }
  }
  EXPECT_EQ(to_string(decode(jpeg).error()), "Memory limit exceeded");
  EXPECT_EQ(to_string(decode_rgba8(jpeg).error()), "Memory limit exceeded");
}

// The library's own decode of `jpeg` at m/8 of its size, as RGBA.
Bytes library_scaled(const Bytes& jpeg, unsigned m, std::uint32_t& width, std::uint32_t& height) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  cinfo.scale_num = m;
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  width = cinfo.output_width;
  height = cinfo.output_height;
  Bytes out(std::size_t{width} * height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + std::size_t{cinfo.output_scanline} * width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// The library's decode at m/8, filtered down to `shown` as the fit filters it.
Bytes library_scaled_shown(const Bytes& jpeg, unsigned m, PictureSize shown) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes scaled = library_scaled(jpeg, m, width, height);
  if (width == shown.width && height == shown.height) return scaled;
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4), true};
  const detail::AreaFilter filter(width, height, out);
  filter.run(0, out.height, detail::kPixelsPerBand, [&](std::uint32_t first, std::uint32_t, Rgba8Image&) {
    return scaled.data() + std::size_t{first} * width * 4;
  });
  return {out.pixels.data(), out.pixels.data() + out.pixels.size()};
}

TEST(JpegDecode, ReducedFitTakesTheLeastFastEighthThatLeavesTheMargin) {
  // 200 x 120: fitted into 30 x 30 it is shown 30 x 18, and 4/8 (100 x 60) is the least of 1/8, 2/8 and
  // 4/8 with two decoded pixels for each shown one on both axes; shown 60 x 36 none is, and the whole
  // picture is decoded.
  Bytes samples;
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 200; ++x)
      samples.insert(samples.end(), {std::uint8_t(x), std::uint8_t(y * 2), std::uint8_t((x ^ y) * 3)});
  const Bytes jpeg = testing::encode_jpeg(200, 120, samples);
  const struct {
    std::uint32_t fit_width, fit_height;
    unsigned eighths;
    std::uint32_t shown_width, shown_height;
  } cases[] = {{30, 30, 4, 30, 18},     {60, 60, 8, 60, 36},     {25, 100, 2, 25, 15},
               {50, 30, 4, 50, 30},     {51, 31, 8, 51, 31},     {10, 10, 1, 10, 6},
               {199, 120, 8, 199, 119}, {400, 400, 8, 200, 120}, {0, 60, 8, 100, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fit_width) + " x " + std::to_string(c.fit_height));
    PictureSize full;
    const auto fitted = decode_rgba8_fitted(jpeg, {c.fit_width, c.fit_height, true}, &full);
    ASSERT_TRUE(fitted) << to_string(fitted.error());
    EXPECT_EQ(full.width, 200U);
    EXPECT_EQ(full.height, 120U);
    ASSERT_EQ(fitted->width, c.shown_width);
    ASSERT_EQ(fitted->height, c.shown_height);
    const Bytes expected = library_scaled_shown(jpeg, c.eighths, {c.shown_width, c.shown_height});
    EXPECT_EQ(Bytes(fitted->pixels.data(), fitted->pixels.data() + fitted->pixels.size()), expected);
    EXPECT_TRUE(fitted->opaque);
  }
}

TEST(JpegDecode, FitKeepsTheFailuresAndTheBudget) {
  const Bytes jpeg = testing::encode_jpeg(kWidth, kHeight, quadrants(3, kColours));
  const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 3 / 4));
  for (const bool reduce : {false, true})
    EXPECT_EQ(to_string(decode_rgba8_fitted(cut, {4, 4, reduce}).error()),
              to_string(decode_rgba8(cut).error()));
  Bytes huge = jpeg;
  for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xEA;  // 60000 x 60000: refused on the whole picture, however small the fit
      huge[i + 6] = 0x60;
      huge[i + 7] = 0xEA;
      huge[i + 8] = 0x60;
      break;
    }
  }
  EXPECT_EQ(to_string(decode_rgba8_fitted(huge, {100, 100, true}).error()), "Memory limit exceeded");
}

}  // namespace
}  // namespace vistrel::imaging
