#include <array>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "decoder_test_support.hpp"

namespace vistrel::imaging {
namespace {

using detail::decode_gif;
using detail::Target;

int append(GifFileType* gif, const GifByteType* data, int size) {
  auto& out = *static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out.insert(out.end(), data, data + size);
  return size;
}

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<GifColorType> local_colours;  // empty: the global table
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifPixelType> indices;  // row by row, top to bottom
};

// Writes a GIF89a through giflib's own encoder. Interlaced frames are handed over in pass order, as the
// format stores them.
std::vector<std::uint8_t> encode(int width, int height, const std::vector<GifColorType>& global,
                                 const std::vector<Frame>& frames) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append, &error);
  EGifSetGifVersion(gif, true);
  ColorMapObject* map =
      global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
  GifFreeMapObject(map);
  for (const Frame& frame : frames) {
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
    GifByteType extension[4];
    const auto length = EGifGCBToExtension(&control, extension);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension), GIF_OK);
    ColorMapObject* local =
        frame.local_colours.empty()
            ? nullptr
            : GifMakeMapObject(static_cast<int>(frame.local_colours.size()), frame.local_colours.data());
    EXPECT_EQ(
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local),
        GIF_OK);
    GifFreeMapObject(local);
    std::vector<int> rows;
    if (frame.interlaced) {
      for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}}) {
        for (int y = start; y < frame.height; y += step)
          rows.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y)
        rows.push_back(y);
    }
    for (const int y : rows) {
      std::vector<GifPixelType> line(frame.indices.begin() + y * frame.width,
                                     frame.indices.begin() + (y + 1) * frame.width);
      EXPECT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
    }
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  return out;
}

const std::vector<GifColorType> kGlobal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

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
    auto image = decode_gif(encode(4, 3, kGlobal, {first, second}), target);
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
  auto image = decode_gif(encode(3, 11, kGlobal, {frame}), Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  for (std::uint32_t y = 0; y < 11; ++y) {
    EXPECT_EQ(pixel(*image, 2, y), (Rgba{static_cast<std::uint8_t>(y * 10), 7, 9, 255})) << "row " << y;
  }
}

TEST(GifDecoder, FrameReachingPastTheScreenIsClipped) {
  Frame frame{2, 1, 3, 2, false, {}, NO_TRANSPARENT_COLOR, {0, 1, 2, 2, 1, 0}};
  auto image = decode_gif(encode(4, 2, kGlobal, {frame}), Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  EXPECT_EQ(pixel(*image, 2, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*image, 3, 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*image, 1, 1), (Rgba{0, 0, 0, 0}));
}

TEST(GifDecoder, PublicEntryPointsAgree) {
  Frame frame{1, 0, 2, 2, false, {}, 2, {0, 1, 2, 3}};
  testing::expect_rgba8_route_matches_conversion(encode(3, 2, kGlobal, {frame}));
}

TEST(GifDecoder, TruncatedFilesFailQuietly) {
  Frame frame{0, 0, 8, 8, false, {}, NO_TRANSPARENT_COLOR, {}};
  for (int i = 0; i < 64; ++i)
    frame.indices.push_back(static_cast<GifPixelType>((i * 7) % 4));
  const auto file = encode(8, 8, kGlobal, {frame});
  // Only the trailer may be missing: the decoder stops after the first frame.
  testing::expect_every_prefix_fails(file, decode_gif, 0, 1);
  auto image = decode_gif({file.data(), file.size() - 1}, Target::Stored);
  EXPECT_TRUE(image.has_value());

  auto cut = decode_gif({file.data(), 40}, Target::Stored);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(to_string(cut.error()), "Format error decoding Gif: Failed to read from given file");
}

TEST(GifDecoder, ScreenWithoutImageOrColoursFails) {
  auto no_image = decode_gif(encode(2, 2, kGlobal, {}), Target::Stored);
  ASSERT_FALSE(no_image.has_value());
  EXPECT_EQ(to_string(no_image.error()), "Format error decoding Gif: file has no image");
  // giflib's encoder insists on a table, so this 1 x 1 file is written by hand: screen and frame without
  // one, then the LZW codes clear, 0, end at 3 bits each.
  const std::vector<std::uint8_t> bare = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0,    0, 0, 0x2C, 0,
                                          0,   0,   0,   1,   0,   1,   0, 0, 2, 2, 0x44, 1, 0, 0x3B};
  auto no_colours = decode_gif(bare, Target::Stored);
  ASSERT_FALSE(no_colours.has_value());
  EXPECT_EQ(to_string(no_colours.error()), "Format error decoding Gif: frame has no colour table");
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
