#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <vistrel/imaging.hpp>

#include "area_filter.hpp"
#include "byte_builder.hpp"
#include "fixtures.hpp"
#include "tests/support/child_process.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;

// Grainy gradients, so that every output pixel of the filter differs from its neighbours.
Bytes grain(std::uint32_t width, std::uint32_t height, std::size_t channels, std::size_t sample_bytes = 1) {
  Bytes out;
  out.reserve(std::size_t{width} * height * channels * sample_bytes);
  std::uint32_t seed = width * 7919 + height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels * sample_bytes; ++c) {
        seed = seed * 1664525U + 1013904223U;
        out.push_back(static_cast<std::uint8_t>((x * 3 + y * 5 + c * 60) / 4 + (seed >> 28)));
      }
    }
  }
  return out;
}

Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, std::uint8_t depth,
          std::size_t channels, std::uint8_t interlace = 0) {
  const spng_ihdr ihdr{width, height, depth, color_type, 0, 0, interlace};
  return testing::encode_png(ihdr, grain(width, height, channels, depth / 8U));
}

// A palette of 256 entries, the last 16 of them partly transparent.
Bytes palette_png(std::uint32_t width, std::uint32_t height) {
  spng_plte plte{};
  plte.n_entries = 256;
  spng_trns trns{};
  trns.n_type3_entries = 256;
  for (std::uint32_t i = 0; i < 256; ++i) {
    plte.entries[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7), 0};
    trns.type3_alpha[i] = static_cast<std::uint8_t>(i < 240 ? 255 : (i - 240) * 16);
  }
  const spng_ihdr ihdr{width, height, 8, SPNG_COLOR_TYPE_INDEXED, 0, 0, 0};
  return testing::encode_png(ihdr, grain(width, height, 1), &plte, &trns);
}

// Grey or palette indices of `depth` bits, packed; a palette has `entries` colours, of which the first
// `alpha_entries` are given alpha (a grey picture with alpha_entries has value 1 as its key). Indices
// past the palette's end are kept: decoders show them opaque black.
Bytes packed_png(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, std::uint8_t depth,
                 std::uint32_t entries = 0, std::uint32_t alpha_entries = 0) {
  spng_plte plte{};
  plte.n_entries = entries;
  spng_trns trns{};
  trns.n_type3_entries = alpha_entries;
  trns.gray = 1;
  for (std::uint32_t i = 0; i < entries; ++i) {
    plte.entries[i] = {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                       static_cast<std::uint8_t>(i * 91), 0};
    trns.type3_alpha[i] = static_cast<std::uint8_t>(i * 53 + 7);
  }
  const spng_ihdr ihdr{width, height, depth, color_type, 0, 0, 0};
  const Bytes rows = grain((width * depth + 7) / 8, height, 1);
  const bool palette = color_type == SPNG_COLOR_TYPE_INDEXED;
  return testing::encode_png(ihdr, rows, palette ? &plte : nullptr, alpha_entries > 0 ? &trns : nullptr);
}

// An 8-bit RGB picture with a tRNS key, which every seventh pixel matches.
Bytes keyed_png(std::uint32_t width, std::uint32_t height) {
  Bytes rgb = grain(width, height, 3);
  for (std::size_t i = 7 * 3; i + 3 <= rgb.size(); i += 7 * 3)
    std::memcpy(&rgb[i], rgb.data(), 3);
  spng_trns trns{};
  trns.red = rgb[0];
  trns.green = rgb[1];
  trns.blue = rgb[2];
  const spng_ihdr ihdr{width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  return testing::encode_png(ihdr, rgb, nullptr, &trns);
}

// A GIF whose first frame covers `frame` of a width x height screen, in 256 colours, the last of them
// transparent.
Bytes gif(std::uint32_t width, std::uint32_t height, int left, int top, int frame_width, int frame_height,
          bool interlaced = false) {
  testing::GifFrame frame;
  frame.left = left;
  frame.top = top;
  frame.width = frame_width;
  frame.height = frame_height;
  frame.interlaced = interlaced;
  std::vector<GifColorType> colours(256);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                  static_cast<GifByteType>(i * 7)};
  }
  frame.transparent = 255;
  const Bytes indices =
      grain(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height), 1);
  frame.indices.assign(indices.begin(), indices.end());
  return testing::encode_gif(static_cast<int>(width), static_cast<int>(height), colours, {frame});
}

// A bitmap file of grainy rows (`height` as stored: negative for top-down), with a 256-entry palette at
// 8 bits a pixel.
Bytes bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression = 0,
          std::vector<std::uint32_t> masks = {}) {
  const auto stride = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
  const auto rows = static_cast<std::uint32_t>(std::abs(height));
  testing::DibParts parts{.width = width,
                          .height = height,
                          .bits = bits,
                          .compression = compression,
                          .masks = std::move(masks),
                          .pixels = grain(stride, rows, 1)};
  if (bits == 8) {
    for (std::size_t i = 0; i < 256; ++i)
      parts.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
                               static_cast<std::uint8_t>(255 - i)});
  }
  return testing::bmp_file(parts);
}

// With 4 channels the picture has alpha; with 3 it has none.
Bytes webp(std::uint32_t width, std::uint32_t height, bool lossless, int channels = 4) {
  const Bytes pixels = grain(width, height, static_cast<std::size_t>(channels));
  std::uint8_t* out = nullptr;
  const auto w = static_cast<int>(width);
  const auto h = static_cast<int>(height);
  const int stride = w * channels;
  std::size_t size = 0;
  if (channels == 4) {
    size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), w, h, stride, &out)
                    : WebPEncodeRGBA(pixels.data(), w, h, stride, 90, &out);
  } else {
    size = lossless ? WebPEncodeLosslessRGB(pixels.data(), w, h, stride, &out)
                    : WebPEncodeRGB(pixels.data(), w, h, stride, 90, &out);
  }
  Bytes file(out, out + size);
  WebPFree(out);
  return file;
}

// `picture` in an extended file with an EXIF chunk after its bitstream.
Bytes with_exif_after(const Bytes& picture) {
  WebPMux* mux = WebPMuxNew();
  const WebPData image{picture.data(), picture.size()};
  const Bytes exif(300, 0x45);
  const WebPData metadata{exif.data(), exif.size()};
  WebPData assembled{};
  Bytes file;
  if (WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK &&
      WebPMuxSetChunk(mux, "EXIF", &metadata, 1) == WEBP_MUX_OK &&
      WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) {
    file.assign(assembled.bytes, assembled.bytes + assembled.size);
  }
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return file;
}

Bytes seed(const char* name) {
  std::ifstream in(std::filesystem::path(VISTREL_DECODE_SEEDS) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the programs showed before pictures were fitted as they were decoded: the whole picture widened to
// RGBA8, then filtered down by fit_within to the fitted result's longer side.
void expect_whole_filtered_down(const Bytes& file, const Rgba8Image& fitted) {
  auto stored = decode(file);
  ASSERT_TRUE(stored) << to_string(stored.error());
  const Rgba8Image whole = fit_within(to_rgba8(std::move(*stored)), std::max(fitted.width, fitted.height));
  ASSERT_EQ(fitted.width, whole.width);
  ASSERT_EQ(fitted.height, whole.height);
  ASSERT_EQ(fitted.pixels.size(), whole.pixels.size());
  EXPECT_EQ(std::memcmp(fitted.pixels.data(), whole.pixels.data(), whole.pixels.size()), 0);
  EXPECT_EQ(fitted.opaque, whole.opaque);
}

TEST(DecodeFitted, GivesTheWholePictureFilteredDownInEveryColourType) {
  testing::JpegOptions grey;
  grey.in = JCS_GRAYSCALE;
  testing::JpegOptions cmyk;
  cmyk.in = JCS_CMYK;
  testing::JpegOptions progressive;
  progressive.progressive = true;
  progressive.full_chroma = false;
  const struct {
    const char* name;
    Bytes file;
  } files[] = {
      {"png grey", png(301, 207, SPNG_COLOR_TYPE_GRAYSCALE, 8, 1)},
      {"png grey alpha", png(301, 207, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2)},
      {"png rgb", png(301, 207, SPNG_COLOR_TYPE_TRUECOLOR, 8, 3)},
      {"png rgba", png(301, 207, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4)},
      {"png rgba16", png(207, 301, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 4)},
      {"png rgb16", png(301, 207, SPNG_COLOR_TYPE_TRUECOLOR, 16, 3)},
      {"png palette with alpha", palette_png(301, 207)},
      {"png rgb with a transparent key", keyed_png(301, 207)},
      {"png palette, many runs", palette_png(2400, 1300)},
      // Indices below 8 bits, short palettes whose further indices are opaque black, and alpha for only
      // the first entries.
      {"png palette 1-bit", packed_png(301, 207, SPNG_COLOR_TYPE_INDEXED, 1, 2, 1)},
      {"png palette 2-bit, indices past its end", packed_png(301, 207, SPNG_COLOR_TYPE_INDEXED, 2, 3)},
      {"png palette 4-bit, alpha for some", packed_png(301, 207, SPNG_COLOR_TYPE_INDEXED, 4, 16, 5)},
      {"png palette 8-bit, indices past its end", packed_png(301, 207, SPNG_COLOR_TYPE_INDEXED, 8, 100, 50)},
      {"png palette 4-bit, many runs", packed_png(2400, 1300, SPNG_COLOR_TYPE_INDEXED, 4, 16, 5)},
      {"png grey 1-bit", packed_png(301, 207, SPNG_COLOR_TYPE_GRAYSCALE, 1)},
      {"png grey 2-bit with a transparent key", packed_png(301, 207, SPNG_COLOR_TYPE_GRAYSCALE, 2, 0, 1)},
      {"png grey 4-bit", packed_png(301, 207, SPNG_COLOR_TYPE_GRAYSCALE, 4)},
      // Interlaced: the canonical route's stored picture, widened a band at a time.
      {"png rgb interlaced", png(301, 207, SPNG_COLOR_TYPE_TRUECOLOR, 8, 3, 1)},
      // Wide enough for several bands of rows, each widened on a thread of its own.
      {"png rgb, many bands", png(2400, 1300, SPNG_COLOR_TYPE_TRUECOLOR, 8, 3)},
      {"jpeg rgb", testing::encode_jpeg(301, 207, grain(301, 207, 3))},
      {"jpeg grey", testing::encode_jpeg(207, 301, grain(207, 301, 1), grey)},
      {"jpeg cmyk", testing::encode_jpeg(301, 207, grain(301, 207, 4), cmyk)},
      {"jpeg progressive 4:2:0", testing::encode_jpeg(301, 207, grain(301, 207, 3), progressive)},
      // A GIF frame that fills the screen goes to the filter row by row; the others are drawn on the
      // canvas.
      {"gif filling the screen", gif(301, 207, 0, 0, 301, 207)},
      {"gif frame taller than the screen", gif(301, 207, 0, 0, 301, 250)},
      {"gif filling the screen, many runs", gif(2400, 1300, 0, 0, 2400, 1300)},
      {"gif interlaced", gif(301, 207, 0, 0, 301, 207, true)},
      {"gif frame inside the screen", gif(301, 207, 20, 10, 200, 150)},
      // Rows without alpha go to the filter from the top whichever way the file stores them; rows with
      // alpha are decoded whole.
      {"bmp 24-bit bottom-up", bmp(301, 207, 24)},
      {"bmp 24-bit top-down", bmp(301, -207, 24)},
      {"bmp 8-bit, many runs", bmp(2400, 1300, 8)},
      {"bmp 32-bit with alpha", bmp(301, 207, 32, 6, {0xff0000, 0xff00, 0xff, 0xff000000})},
      // A still WebP goes to the filter as libwebp's incremental decoder does its rows, the file given to
      // it in pieces: the larger ones in several; an animation's first frame is drawn whole.
      {"webp lossless", webp(301, 207, true)},
      {"webp lossy", webp(301, 207, false)},
      {"webp lossless without alpha", webp(301, 207, true, 3)},
      {"webp lossy without alpha", webp(301, 207, false, 3)},
      {"webp lossy without alpha, many pieces", webp(2400, 1300, false, 3)},
      {"webp lossy, many pieces", webp(1200, 900, false, 4)},
      {"webp lossless, many pieces", webp(1200, 900, true, 4)},
      {"webp lossless without alpha, many pieces", webp(1200, 900, true, 3)},
      {"webp animation", seed("webp_animated.webp")},
  };
  const struct { std::uint32_t width, height; } fits[] = {{100, 100}, {64, 200}, {300, 20}, {1, 1}};
  for (const auto& f : files) {
    for (const auto& fit : fits) {
      SCOPED_TRACE(std::string(f.name) + " in " + std::to_string(fit.width) + " x " +
                   std::to_string(fit.height));
      PictureSize full;
      const auto fitted = decode_rgba8_fitted(f.file, {fit.width, fit.height, false}, &full);
      ASSERT_TRUE(fitted) << to_string(fitted.error());
      const auto stored = decode(f.file);
      EXPECT_EQ(full.width, stored->width);
      EXPECT_EQ(full.height, stored->height);
      const PictureSize shown =
          detail::fitted_size(full.width, full.height, fit.width, fit.height, UINT64_MAX);
      EXPECT_EQ(fitted->width, shown.width);
      EXPECT_EQ(fitted->height, shown.height);
      expect_whole_filtered_down(f.file, *fitted);
    }
  }
}

// The incremental decoder takes a file as far as it goes; a file cut anywhere must still fail as it does
// decoded whole, with the same error, a cut in a chunk after the bitstream (where every row can be
// decoded) included.
TEST(DecodeFitted, ACutWebPFailsAsItDoesDecodedWhole) {
  const struct {
    const char* name;
    Bytes file;
  } files[] = {
      {"lossy", webp(40, 30, false, 3)},
      {"lossy with alpha", webp(40, 30, false, 4)},
      {"lossless", webp(40, 30, true, 3)},
      {"lossless with alpha, EXIF after it", with_exif_after(webp(40, 30, true, 4))},
  };
  for (const auto& f : files) {
    ASSERT_TRUE(decode_rgba8_fitted(f.file, {8, 8, false})) << f.name;
    for (std::size_t size = 1; size < f.file.size(); ++size) {
      const std::span<const std::uint8_t> cut(f.file.data(), size);
      const auto whole = decode_rgba8(cut);
      const auto fitted = decode_rgba8_fitted(cut, {8, 8, false});
      ASSERT_EQ(fitted.has_value(), whole.has_value()) << f.name << " cut to " << size << " bytes";
      if (!whole) {
        EXPECT_EQ(to_string(fitted.error()), to_string(whole.error()))
            << f.name << " cut to " << size << " bytes";
      }
    }
  }
}

TEST(DecodeFitted, APictureWithinTheFitIsDecodeRgba8s) {
  const Bytes file = png(30, 20, SPNG_COLOR_TYPE_TRUECOLOR, 8, 3);
  for (const Fit fit : {Fit{30, 20, false}, Fit{0, 0, false}, Fit{1000, 1000, true}}) {
    const auto fitted = decode_rgba8_fitted(file, fit);
    const auto direct = decode_rgba8(file);
    ASSERT_TRUE(fitted && direct);
    ASSERT_EQ(fitted->pixels.size(), direct->pixels.size());
    EXPECT_EQ(std::memcmp(fitted->pixels.data(), direct->pixels.data(), direct->pixels.size()), 0);
    EXPECT_TRUE(fitted->opaque);
  }
}

// A JPEG's scan lines go to the filter a run at a time, filtered on other threads while the next run is
// decoded, the rows shared by two output rows carried from one run to the next: a picture of many runs
// gives the same pixels as one filtered whole.
TEST(DecodeFitted, AJpegTallerThanOneRunOfLinesIsFilteredAsAWhole) {
  testing::JpegOptions grey;
  grey.in = JCS_GRAYSCALE;
  constexpr std::uint32_t kWidth = 160;
  constexpr std::uint32_t kHeight = 60000;  // sixteen runs of lines
  const Bytes file = testing::encode_jpeg(
      kWidth, kHeight,
      [](std::uint32_t y, std::span<std::uint8_t> row) {
        for (std::size_t x = 0; x < row.size(); ++x)
          row[x] = static_cast<std::uint8_t>((x * 7 + std::size_t{y} * 3 + std::size_t{y / 97} * 11) & 0xFF);
      },
      grey);
  for (const Fit fit : {Fit{100, 2999, false}, Fit{160, 59999, false}}) {
    const auto fitted = decode_rgba8_fitted(file, fit);
    ASSERT_TRUE(fitted) << to_string(fitted.error());
    expect_whole_filtered_down(file, *fitted);
  }
}

TEST(DecodeFitted, TheFittedSizeKeepsToTheBoxAndThePixelBound) {
  const struct {
    std::uint32_t width, height, box_width, box_height;
    std::uint64_t max_pixels;
    std::uint32_t out_width, out_height;
  } cases[] = {
      {400, 300, 100, 100, UINT64_MAX, 100, 75},
      {4000, 3000, 1000, 500, UINT64_MAX, 667, 500},  // the height bounds most
      {4000, 3000, 1000, 0, UINT64_MAX, 1000, 750},   // no bound on the height
      {300, 200, 300, 200, UINT64_MAX, 300, 200},     // fits exactly
      {5000, 2, 100, 100, UINT64_MAX, 100, 1},        // at least one pixel across
      // A square picture within the largest texture side whose RGBA8 pixels would exceed the budget.
      {23000, 23000, 16384, 16384, kPixelBudget / 4, 11585, 11585},
      {20000, 10000, 0, 0, kPixelBudget / 4, 16384, 8192},
      {0, 5000, 100, 100, UINT64_MAX, 0, 5000},
  };
  for (const auto& c : cases) {
    const PictureSize got = detail::fitted_size(c.width, c.height, c.box_width, c.box_height, c.max_pixels);
    EXPECT_EQ(got.width, c.out_width) << c.width << " x " << c.height;
    EXPECT_EQ(got.height, c.out_height) << c.width << " x " << c.height;
  }
  // Under the pixel bound the length is the largest that keeps to it, for any shape.
  for (const std::uint32_t width : {30000U, 23001U, 9000U, 65535U}) {
    for (const std::uint32_t height : {10000U, 23000U, 64000U, 3U}) {
      const PictureSize got = detail::fitted_size(width, height, 0, 0, kPixelBudget / 4);
      if (std::uint64_t{width} * height <= kPixelBudget / 4) continue;
      EXPECT_LE(std::uint64_t{got.width} * got.height, kPixelBudget / 4) << width << " x " << height;
      const bool wide = width >= height;
      const std::uint32_t longer = (wide ? got.width : got.height) + 1;
      const PictureSize next = detail::fitted_size(width, height, longer, longer, UINT64_MAX);
      EXPECT_GT(std::uint64_t{next.width} * next.height, kPixelBudget / 4) << width << " x " << height;
    }
  }
}

// Each thread that allocates gets an arena of the heap's own, which reserves 64 MiB of address space
// whether it is used or not; whether the decode's threads could still reserve theirs under the cap, and
// which later allocation then went without, would depend on how their starts fall. Threads made here first,
// all alive at once, leave their arenas for the decode's threads to take over, before the cap is set.
void give_the_heap_its_arenas() {
  constexpr int kThreads = 32;  // more than the decode ever runs at once
  std::latch allocated(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&allocated] {
      std::vector<std::uint8_t> touch(4096, 1);
      allocated.arrive_and_wait();
    });
  }
}

// Run in a child under an address-space cap that holds the stored picture and the result but not a
// whole-picture RGBA8 copy (four times the stored grey): before pictures were fitted as they were widened,
// this could not decode.
std::string decode_under_cap(const Bytes& file, std::uint64_t headroom, Fit fit) {
  const auto outcome = vistrel::testing::run_in_child(
      [&] {
        give_the_heap_its_arenas();
        if (!vistrel::testing::cap_address_space(headroom)) return std::string("no cap");
        const auto fitted = decode_rgba8_fitted(file, fit);
        if (!fitted) return to_string(fitted.error());
        return std::to_string(fitted->width) + " x " + std::to_string(fitted->height);
      },
      {});
  return outcome ? *outcome : outcome.error();
}

TEST(DecodeFitted, NoWholeRgba8CopyOfAPictureShownSmaller) {
  if (!vistrel::testing::kAddressSpaceCapApplies)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
  constexpr std::uint32_t kSide = 8192;  // 64 MiB stored as grey, 256 MiB as RGBA8
  constexpr std::uint64_t kStored = std::uint64_t{kSide} * kSide;
  const Bytes grey_png = testing::flat_grey_png(kSide, kSide, 77);
  testing::JpegOptions grey;
  grey.in = JCS_GRAYSCALE;
  const Bytes grey_jpeg = testing::encode_jpeg(
      kSide, kSide, [](std::uint32_t, std::span<std::uint8_t> row) { std::ranges::fill(row, 77); }, grey);
  // The stored picture (for the PNG its inflated rows), the 4 MiB result, the filter's bands or runs and
  // the threads' stacks.
  const std::uint64_t headroom = kStored + (std::uint64_t{96} << 20);
  EXPECT_EQ(decode_under_cap(grey_png, headroom, {1024, 1024, false}), "1024 x 1024");
  EXPECT_EQ(decode_under_cap(grey_jpeg, headroom, {1024, 1024, false}), "1024 x 1024");
  // The cap does bite: the same picture shown whole needs its RGBA8 copy.
  EXPECT_EQ(decode_under_cap(grey_png, headroom, {0, 0, false}), "Memory limit exceeded");
}

}  // namespace
}  // namespace vistrel::imaging
