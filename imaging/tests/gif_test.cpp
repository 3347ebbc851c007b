#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "decoder_test_support.hpp"
#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using detail::decode_gif;
using detail::Target;

using testing::encode_gif;
using Frame = testing::GifFrame;

const std::vector<GifColorType> kGlobal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// A GIF written by hand with the four colours of kGlobal, whose one frame's data holds exactly
// `indices` (in the order the file stores rows) and then ends, however many pixels the frame claims.
// The codes are all literals of 9 bits (minimum code size 8), with a clear code often enough that the
// code size never grows.
std::vector<std::uint8_t> gif_with_frame_data(std::uint16_t screen_width, std::uint16_t screen_height,
                                              std::uint16_t top, std::uint16_t frame_width,
                                              std::uint16_t frame_height, bool interlaced,
                                              const std::vector<std::uint8_t>& indices) {
  const auto le16 = [](std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  le16(out, screen_width);
  le16(out, screen_height);
  out.insert(out.end(), {0x81, 0, 0});  // a global table of 4 entries
  for (const GifColorType& c : kGlobal)
    out.insert(out.end(), {c.Red, c.Green, c.Blue});
  out.push_back(0x2C);
  le16(out, 0);
  le16(out, top);
  le16(out, frame_width);
  le16(out, frame_height);
  out.push_back(interlaced ? 0x40 : 0);
  out.push_back(8);

  std::vector<std::uint8_t> codes;
  std::uint32_t bits = 0;
  int held = 0;
  const auto put = [&](std::uint32_t code) {
    bits |= code << held;
    held += 9;
    while (held >= 8) {
      codes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
      bits >>= 8;
      held -= 8;
    }
  };
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i % 250 == 0) put(256);
    put(indices[i]);
  }
  put(257);
  if (held > 0) codes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t size = std::min<std::size_t>(255, codes.size() - at);
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
               codes.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  out.insert(out.end(), {0, 0x3B});
  return out;
}

using Rgba = std::array<std::uint8_t, 4>;
Rgba pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.samples.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(GifDecoder, FirstFrameOnTheLogicalScreenWithTransparency) {
  // A 2 x 2 frame at (1, 1) on a 4 x 3 screen; index 3 is transparent. A second frame must not show.
  Frame first{1, 1, 2, 2, false, {}, 3, {0, 1, 2, 3}};
  Frame second{0, 0, 4, 3, false, {}, NO_TRANSPARENT_COLOR, std::vector<GifPixelType>(12, 1)};
  for (const Target target : {Target::Stored, Target::Rgba8}) {
    auto image = decode_gif(encode_gif(4, 3, kGlobal, {first, second}), target);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    ASSERT_EQ(image->width, 4U);
    ASSERT_EQ(image->height, 3U);
    EXPECT_EQ(image->color, ColorType::Rgba8);
    const Rgba clear{0, 0, 0, 0};
    EXPECT_EQ(pixel(*image, 0, 0), clear);
    EXPECT_EQ(pixel(*image, 3, 2), clear);
    EXPECT_EQ(pixel(*image, 1, 1), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*image, 2, 1), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*image, 1, 2), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*image, 2, 2), clear);
  }
}

TEST(GifDecoder, InterlacedFrameWithLocalTableComesOutInRowOrder) {
  // Eleven rows reach every interlace pass; each row has its own colour from the local table.
  std::vector<GifColorType> local;
  for (int i = 0; i < 16; ++i)
    local.push_back({static_cast<GifByteType>(i * 10), 7, 9});
  Frame frame{0, 0, 3, 11, true, local, NO_TRANSPARENT_COLOR, {}};
  for (int y = 0; y < 11; ++y)
    frame.indices.insert(frame.indices.end(), 3, static_cast<GifPixelType>(y));
  auto image = decode_gif(encode_gif(3, 11, kGlobal, {frame}), Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  for (std::uint32_t y = 0; y < 11; ++y) {
    EXPECT_EQ(pixel(*image, 2, y), (Rgba{static_cast<std::uint8_t>(y * 10), 7, 9, 255})) << "row " << y;
  }
}

TEST(GifDecoder, FrameReachingPastTheScreenIsClipped) {
  Frame frame{2, 1, 3, 2, false, {}, NO_TRANSPARENT_COLOR, {0, 1, 2, 2, 1, 0}};
  auto image = decode_gif(encode_gif(4, 2, kGlobal, {frame}), Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  EXPECT_EQ(pixel(*image, 2, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*image, 3, 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*image, 1, 1), (Rgba{0, 0, 0, 0}));
}

TEST(GifDecoder, PublicEntryPointsAgree) {
  Frame frame{1, 0, 2, 2, false, {}, 2, {0, 1, 2, 3}};
  testing::expect_rgba8_route_matches_conversion(encode_gif(3, 2, kGlobal, {frame}));
}

TEST(GifDecoder, TruncatedFilesFailQuietly) {
  Frame frame{0, 0, 8, 8, false, {}, NO_TRANSPARENT_COLOR, {}};
  for (int i = 0; i < 64; ++i)
    frame.indices.push_back(static_cast<GifPixelType>((i * 7) % 4));
  const auto file = encode_gif(8, 8, kGlobal, {frame});
  // Only the trailer may be missing: the decoder stops after the first frame.
  testing::expect_every_prefix_fails(file, decode_gif, 0, 1);
  auto image = decode_gif({file.data(), file.size() - 1}, Target::Stored);
  EXPECT_TRUE(image.has_value());

  // Data that ends early is the read's own failure, not damage.
  auto cut = decode_gif({file.data(), 40}, Target::Stored);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, ErrorKind::Io);
  EXPECT_EQ(to_string(cut.error()), "unexpected end of data");
  // A stream that ends with its end code before the frame is complete is damage.
  auto short_stream =
      decode_gif(gif_with_frame_data(4, 4, 0, 4, 4, false, std::vector<std::uint8_t>(9, 1)), Target::Stored);
  ASSERT_FALSE(short_stream.has_value());
  EXPECT_EQ(short_stream.error().kind, ErrorKind::FormatError);
}

TEST(GifDecoder, RowsBelowTheScreenAreNeverDecoded) {
  // Each frame claims many more rows than its data holds; the data ends right after the last row that
  // lies on the screen, so decoding one row further fails.
  struct Case {
    const char* name;
    std::uint16_t screen_height, top, frame_height;
    bool interlaced;
    std::vector<int> stored_rows;  // the frame rows the data holds, in file order
  };
  const Case cases[] = {
      {"rows in order", 2, 0, 40, false, {0, 1}},
      // Visible frame rows 0 and 1: the passes start at rows 0, 4, 2, 1, so row 1 is the first of the
      // fourth pass, after every row of the first three.
      {"interlaced, one row down", 3, 1, 20, true, {0, 8, 16, 4, 12, 2, 6, 10, 14, 18, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> indices;
    for (const int row : c.stored_rows)
      indices.insert(indices.end(), 3, static_cast<std::uint8_t>(row % 4));
    const auto file =
        gif_with_frame_data(3, c.screen_height, c.top, 3, c.frame_height, c.interlaced, indices);
    auto image = decode_gif(file, Target::Stored);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    ASSERT_EQ(image->height, c.screen_height);
    for (std::uint32_t y = 0; y < c.screen_height; ++y) {
      const GifColorType colour = kGlobal[(y - c.top) % 4];
      const Rgba expected = y < c.top ? Rgba{0, 0, 0, 0} : Rgba{colour.Red, colour.Green, colour.Blue, 255};
      for (std::uint32_t x = 0; x < 3; ++x)
        EXPECT_EQ(pixel(*image, x, y), expected) << x << ", " << y;
    }
  }
}

TEST(GifDecoder, FrameBeyondTheBudgetIsRefusedOnASmallScreen) {
  // A 16 x 16 screen holding a 65535 x 65535 frame: its data is never looked at.
  const auto file = gif_with_frame_data(16, 16, 0, 65535, 65535, false, std::vector<std::uint8_t>(4096, 1));
  auto image = decode_gif(file, Target::Stored);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(to_string(image.error()), "Memory limit exceeded");
  // The largest frame within the budget is still shown, and only its visible rows are read.
  const auto wide =
      gif_with_frame_data(16, 16, 0, 65535, 2048, false, std::vector<std::uint8_t>(65535 * 16, 2));
  auto shown = decode_gif(wide, Target::Stored);
  ASSERT_TRUE(shown.has_value()) << to_string(shown.error());
  EXPECT_EQ(pixel(*shown, 15, 15), (Rgba{0, 0, 255, 255}));
}

TEST(GifDecoder, ScreenWithoutImageOrColoursFails) {
  auto no_image = decode_gif(encode_gif(2, 2, kGlobal, {}), Target::Stored);
  ASSERT_FALSE(no_image.has_value());
  EXPECT_EQ(to_string(no_image.error()), "Format error decoding Gif: file has no image");
  // giflib's encoder insists on a table, so this 1 x 1 file is written by hand: screen and frame without
  // one, then the LZW codes clear, 0, end at 3 bits each.
  const std::vector<std::uint8_t> bare = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0,    0, 0, 0x2C, 0,
                                          0,   0,   0,   1,   0,   1,   0, 0, 2, 2, 0x44, 1, 0, 0x3B};
  auto no_colours = decode_gif(bare, Target::Stored);
  ASSERT_FALSE(no_colours.has_value());
  // Valid: the format leaves the colours to the viewer then.
  EXPECT_EQ(to_string(no_colours.error()),
            "The decoder for Gif does not support the format features frames without a colour table");
}

TEST(GifDecoder, GigapixelScreenIsRefusedBeforeAllocating) {
  // A 65535 x 65535 logical screen in thirteen bytes.
  const std::vector<std::uint8_t> bomb = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  const int status = testing::exit_status_with_capped_memory(
      [&] {
        auto image = decode_gif(bomb, Target::Stored);
        return !image && to_string(image.error()) == "Memory limit exceeded" ? 0 : 1;
      },
      64U << 20);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vistrel::imaging
