#include <cstdlib>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "decoder_test_support.hpp"

namespace vistrel::imaging {
namespace {

using detail::decode_webp;
using detail::Target;

constexpr int kWidth = 24;
constexpr int kHeight = 16;

// A smooth gradient (lossy coding keeps it close) with alpha from 40 to 250 when asked for.
std::vector<std::uint8_t> gradient(int channels, int width = kWidth, int height = kHeight) {
  // At the default size red peaks at 230 and green at 225, so neither cast wraps. A width of 27
  // would take red to 260, stored as 4, and that hard edge would strain the lossy tolerance.
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back(static_cast<std::uint8_t>(x * 10));
      pixels.push_back(static_cast<std::uint8_t>(y * 15));
      pixels.push_back(static_cast<std::uint8_t>(128 + x - y));
      // Starting at 40 keeps every pixel at least partly visible: libwebp's simple lossless
      // encoder may change the colour of fully transparent pixels, which would defeat an exact
      // comparison.
      if (channels == 4) pixels.push_back(static_cast<std::uint8_t>(40 + (x + y) * 5));
    }
  }
  return pixels;
}

// Takes ownership of a buffer that libwebp allocated: the bytes are copied first, then released
// with the library's own WebPFree.
std::vector<std::uint8_t> take(std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  WebPFree(data);
  return file;
}

enum class Coding { Lossless, Lossy };

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, int channels, Coding coding,
                                 int width = kWidth, int height = kHeight) {
  std::uint8_t* out = nullptr;
  const int stride = width * channels;
  std::size_t size = 0;
  if (coding == Coding::Lossless) {
    size = channels == 4 ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &out)
                         : WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &out);
  } else {
    size = channels == 4 ? WebPEncodeRGBA(pixels.data(), width, height, stride, 90, &out)
                         : WebPEncodeRGB(pixels.data(), width, height, stride, 90, &out);
  }
  // The encoders return 0 on failure. This records the failure but does not stop, so the caller
  // then gets an empty file.
  EXPECT_GT(size, 0U);
  return take(out, size);
}

// The largest difference between two sample arrays, or 256 when their sizes differ.
int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // One more than two bytes can differ by, so a size mismatch exceeds every tolerance used here.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

std::vector<std::uint8_t> with_opaque_alpha(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> rgba;
  // Reads three samples per step, so the input length must be a multiple of 3; 1152 RGB bytes
  // become 1536.
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return rgba;
}

TEST(WebPDecoder, StillPicturesInEachCoding) {
  struct Case {
    Coding coding;
    int channels;
    int tolerance;
  };
  const Case cases[] = {
      {Coding::Lossless, 4, 0}, {Coding::Lossless, 3, 0}, {Coding::Lossy, 3, 20}, {Coding::Lossy, 4, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "channels " << c.channels << " lossy " << (c.coding == Coding::Lossy));
    const auto pixels = gradient(c.channels);
    const auto file = encode(pixels, c.channels, c.coding);
    auto stored = decode_webp(file, Target::Stored);
    ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
    EXPECT_EQ(stored->width, static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(stored->height, static_cast<std::uint32_t>(kHeight));
    // Target::Stored keeps the channel count of the file, so a picture encoded without alpha must
    // come back as three channels.
    EXPECT_EQ(stored->color, c.channels == 4 ? ColorType::Rgba8 : ColorType::Rgb8);
    EXPECT_LE(largest_difference(testing::samples_of(*stored), pixels), c.tolerance);

    // The direct RGBA route gives the same samples with an opaque alpha added.
    auto direct = decode_webp(file, Target::Rgba8);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->color, ColorType::Rgba8);
    // Compared with the stored decode rather than the source pixels, so equality can be exact even
    // for lossy files: both routes must give the same rounding.
    const auto expected =
        c.channels == 4 ? testing::samples_of(*stored) : with_opaque_alpha(testing::samples_of(*stored));
    EXPECT_EQ(testing::samples_of(*direct), expected);
  }
}

TEST(WebPDecoder, PublicEntryPointsAgree) {
  for (const int channels : {3, 4}) {
    for (const Coding coding : {Coding::Lossy, Coding::Lossless}) {
      testing::expect_rgba8_route_matches_conversion(encode(gradient(channels), channels, coding));
    }
  }
}

// Bits as the lossless coding packs them: each value from its lowest bit, bytes filled from their lowest.
struct BitWriter {
  std::vector<std::uint8_t> bytes;
  int used = 8;  // bits taken in the last byte

  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++used) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      bytes.back() = static_cast<std::uint8_t>(bytes.back() | (((value >> i) & 1U) << used));
    }
  }
  // A prefix code of one symbol, which then takes no bits at all in the data.
  void one_symbol_code(std::uint32_t symbol) {
    put(1, 1);  // a simple code
    put(0, 1);  // of one symbol
    put(symbol < 2 ? 0 : 1, 1);
    put(symbol, symbol < 2 ? 1 : 8);
  }
};

// A lossless WebP of width x height whose colour-index transform has a palette of one colour (0x3366CC,
// opaque) and so one bit an index, eight to a packed pixel: the packed pixels all read 0xAA, so that every
// second index is 1, beyond the palette. Its header says the picture has no alpha.
std::vector<std::uint8_t> palette_indices_beyond_palette(std::uint32_t width, std::uint32_t height) {
  BitWriter bits;
  bits.put(0x2F, 8);  // the signature
  bits.put(width - 1, 14);
  bits.put(height - 1, 14);
  bits.put(0, 1);  // no alpha, the header says
  bits.put(0, 3);  // version 0
  bits.put(1, 1);  // a transform:
  bits.put(3, 2);  // colour indexing,
  bits.put(0, 8);  // a palette of one colour, coded as a 1 x 1 picture
  bits.put(0, 1);  // no colour cache
  for (const std::uint32_t symbol : {0x66U, 0x33U, 0xCCU, 0xFFU, 0U})  // green, red, blue, alpha, distance
    bits.one_symbol_code(symbol);
  bits.put(0, 1);  // no further transform; the packed indices follow
  bits.put(0, 1);  // no colour cache
  bits.put(0, 1);  // one set of prefix codes for the whole picture
  for (const std::uint32_t symbol : {0xAAU, 0U, 0U, 0U, 0U})
    bits.one_symbol_code(symbol);
  auto& stream = bits.bytes;
  const auto size = static_cast<std::uint32_t>(stream.size());
  if (size % 2 != 0) stream.push_back(0);
  std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
  for (int i = 0; i < 4; ++i)
    file.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  file.insert(file.end(), stream.begin(), stream.end());
  const auto riff = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i)
    file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return file;
}

TEST(WebPDecoder, PaletteIndicesBeyondThePaletteAreTransparentOnEveryRoute) {
  // libwebp gives such pixels 0x00000000, transparent black, whatever the header says of alpha. Decoded
  // as RGB they came out black and opaque, while the direct route had them transparent but flagged the
  // picture opaque.
  const auto file = palette_indices_beyond_palette(16, 4);
  int width = 0;
  int height = 0;
  std::uint8_t* reference = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
  ASSERT_NE(reference, nullptr);
  const auto want = take(reference, std::size_t{16} * 4 * 4);
  ASSERT_EQ(std::vector<std::uint8_t>(want.begin(), want.begin() + 8),
            (std::vector<std::uint8_t>{0x33, 0x66, 0xCC, 0xFF, 0, 0, 0, 0}));

  for (const Target target : {Target::Stored, Target::Rgba8}) {
    auto image = decode_webp(file, target);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(image->color, ColorType::Rgba8);
    EXPECT_EQ(testing::samples_of(*image), want);
    EXPECT_FALSE(image->opaque);
  }
  testing::expect_rgba8_route_matches_conversion(file);
  // Shown smaller, it is filtered as its rows are decoded, and no more opaque for that.
  const auto fitted = decode_rgba8_fitted(file, {8, 8, false});
  ASSERT_TRUE(fitted.has_value()) << to_string(fitted.error());
  EXPECT_EQ(fitted->height, 2U);
  EXPECT_FALSE(fitted->opaque);
  // A lossless picture without alpha that has none still goes out flagged opaque.
  auto opaque = decode_webp(encode(gradient(3), 3, Coding::Lossless), Target::Rgba8);
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->opaque);
}

TEST(WebPDecoder, AnimationGivesItsFirstFrameOnTheCanvas) {
  // Frame 1 covers 4 x 2 pixels at (2, 2) of an 8 x 6 canvas; frame 2 covers everything.
  const auto first = gradient(4, 4, 2);
  // The value 99 fills alpha too, so any trace of the second frame would show up where the
  // expected canvas is clear.
  const std::vector<std::uint8_t> second(8 * 6 * 4, 99);
  WebPMux* mux = WebPMuxNew();
  ASSERT_NE(mux, nullptr);
  const auto push = [&](const std::vector<std::uint8_t>& pixels, int w, int h, int x, int y) {
    const auto bitstream = encode(pixels, 4, Coding::Lossless, w, h);
    WebPMuxFrameInfo frame{};
    frame.bitstream = {bitstream.data(), bitstream.size()};
    // The format stores frame offsets halved, so only even positions such as 2 survive unchanged.
    frame.x_offset = x;
    frame.y_offset = y;
    frame.duration = 100;
    frame.id = WEBP_CHUNK_ANMF;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_BLEND;
    // The final 1 asks the mux to copy the data; bitstream is destroyed when this lambda returns,
    // long before the file is assembled.
    EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
  };
  push(first, 4, 2, 2, 2);
  push(second, 8, 6, 0, 0);
  EXPECT_EQ(WebPMuxSetCanvasSize(mux, 8, 6), WEBP_MUX_OK);
  // An opaque white background and endless looping. The canvas is still expected to be zero
  // outside the frame, so the background colour must not be painted.
  const WebPMuxAnimParams params{0xFFFFFFFF, 0};
  EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
  WebPData assembled{};
  ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
  WebPMuxDelete(mux);
  // The assembled data is separate from the mux, so it outlives WebPMuxDelete, but it must be
  // copied before WebPDataClear frees it.
  const std::vector<std::uint8_t> file(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);

  auto image = decode_webp(file, Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  ASSERT_EQ(image->width, 8U);
  ASSERT_EQ(image->height, 6U);
  EXPECT_EQ(image->color, ColorType::Rgba8);
  std::vector<std::uint8_t> expected(8 * 6 * 4, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Frame pixel (3, 1) starts at byte 28 of first and lands on canvas pixel (5, 3), byte 116.
      for (int c = 0; c < 4; ++c)
        expected[((y + 2) * 8 + x + 2) * 4 + c] = first[(y * 4 + x) * 4 + c];
    }
  }
  EXPECT_EQ(testing::samples_of(*image), expected);

  testing::expect_every_prefix_fails(file, decode_webp);
}

TEST(WebPDecoder, TruncatedFilesFailQuietly) {
  for (const Coding coding : {Coding::Lossy, Coding::Lossless}) {
    testing::expect_every_prefix_fails(encode(gradient(4), 4, coding), decode_webp);
  }
  const auto file = encode(gradient(3), 3, Coding::Lossy);
  // The headers stay intact and still declare the full length, so only the missing tail can cause
  // the error.
  auto cut = decode_webp({file.data(), file.size() - 10}, Target::Stored);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, ErrorKind::Io);
  EXPECT_EQ(to_string(cut.error()), "unexpected end of data");
}

TEST(WebPDecoder, BitstreamSmallerThanItsFrameLeavesNoPixelUnwritten) {
  // An animation frame whose rectangle is the whole 4 x 3 canvas but whose bitstream is 2 x 2 pixels:
  // the frame is the bitstream's size, and the rest of the canvas is clear.
  const auto small = encode(gradient(4, 2, 2), 4, Coding::Lossless, 2, 2);
  const auto le24 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 3; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto le32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const std::span<const std::uint8_t> bitstream(small.data() + 12,
                                                small.size() - 12);  // after "RIFF....WEBP"
  std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  // Ten payload bytes: flags, three reserved bytes, then canvas width and height in 24 bits each,
  // stored minus one.
  le32(body, 10);
  body.push_back(0x12);  // animation and alpha
  body.insert(body.end(), {0, 0, 0});
  le24(body, 4 - 1);
  le24(body, 3 - 1);
  body.insert(body.end(), {'A', 'N', 'I', 'M'});
  le32(body, 6);
  body.insert(body.end(), {0, 0, 0, 0, 0, 0});
  body.insert(body.end(), {'A', 'N', 'M', 'F'});
  // The 16 bytes are five 24-bit fields (x, y, width, height, duration) and one flag byte,
  // followed by the image chunk with its own header.
  le32(body, static_cast<std::uint32_t>(16 + bitstream.size()));
  le24(body, 0);
  le24(body, 0);
  le24(body, 4 - 1);
  le24(body, 3 - 1);
  le24(body, 100);
  body.push_back(0);
  body.insert(body.end(), bitstream.begin(), bitstream.end());
  std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
  // The RIFF size counts from "WEBP" onwards, leaving out the tag and the size field itself.
  le32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  auto image = decode_webp(file, Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  // Stops here on a wrong size, since the loops below index all 48 bytes.
  ASSERT_EQ(image->samples.size(), std::size_t{4 * 3 * 4});
  const auto samples = testing::samples_of(*image);
  const auto expected = gradient(4, 2, 2);
  for (std::size_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 4; ++x) {
      for (std::size_t c = 0; c < 4; ++c) {
        // The row strides differ: pixel (1, 1) is at byte 12 of the 2-wide source but byte 20 of
        // the 4-wide canvas.
        const std::uint8_t want = x < 2 && y < 2 ? expected[(y * 2 + x) * 4 + c] : 0;
        EXPECT_EQ(samples[(y * 4 + x) * 4 + c], want) << x << ", " << y << " channel " << c;
      }
    }
  }
}

TEST(WebPDecoder, GigapixelHeaderIsRefusedBeforeAllocating) {
  // A lossless header claiming 16384 x 16384 pixels, with and without alpha, in 26 bytes.
  for (const std::uint8_t flags : {std::uint8_t{0x0F}, std::uint8_t{0x1F}}) {
    const std::vector<std::uint8_t> bomb = {'R', 'I', 'F', 'F', 18, 0, 0, 0,    'W',  'E',  'B',  'P',   'V',
                                            'P', '8', 'L', 5,   0,  0, 0, 0x2F, 0xFF, 0xFF, 0xFF, flags, 0};
    const int status = testing::exit_status_with_capped_memory(
        [&] {
          auto image = decode_webp(bomb, Target::Stored);
          auto fitted = decode_rgba8_fitted(bomb, {100, 100, false});
          return !image && to_string(image.error()) == "Memory limit exceeded" && !fitted &&
                         to_string(fitted.error()) == "Memory limit exceeded"
                     ? 0
                     : 1;
        },
        64U << 20);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace vistrel::imaging
