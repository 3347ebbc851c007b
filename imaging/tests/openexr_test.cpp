#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <gtest/gtest.h>

#include "decoder_test_support.hpp"
#include "openexr_memory_out.hpp"

namespace vistrel::imaging {
namespace {

using detail::decode_openexr;
using detail::Target;

using testing::MemoryOut;

struct Picture {
  std::vector<std::string> channels;  // in the order of `values`
  Imf::PixelType type = Imf::HALF;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  int tile = 0;  // tile side; 0 writes scan lines
  int width = 5;
  int height = 3;
  bool smooth = false;  // gentle ramps (smooth_value_of), which lossy compressions keep close
};

// Values that half represents exactly, different in every channel and in every pixel of a row of up to
// 64 pixels.
float value_of(std::size_t channel, std::size_t pixel) {
  return static_cast<float>(channel + 1) * 0.25f + static_cast<float>(pixel % 64) * 0.125f;
}

// Ramps across and down, in steps that half represents exactly.
float smooth_value_of(std::size_t channel, std::size_t pixel, std::size_t width) {
  return static_cast<float>(channel + 1) * 0.25f + static_cast<float>(pixel % width) / 256.0f +
         static_cast<float>(pixel / width) / 512.0f;
}

// Writes the picture with the data window starting at (-2, 7), to check that the window, not the
// origin, places the pixels.
std::vector<std::uint8_t> encode(const Picture& p) {
  const Imath::Box2i window({-2, 7}, {-2 + p.width - 1, 7 + p.height - 1});
  Imf::Header header(window, window, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, p.compression);
  for (const auto& name : p.channels)
    header.channels().insert(name, Imf::Channel(p.type));
  const std::size_t pixels = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  std::vector<std::vector<float>> floats(p.channels.size(), std::vector<float>(pixels));
  std::vector<std::vector<half>> halves(p.channels.size(), std::vector<half>(pixels));
  Imf::FrameBuffer frame;
  for (std::size_t c = 0; c < p.channels.size(); ++c) {
    for (std::size_t i = 0; i < pixels; ++i) {
      floats[c][i] = p.smooth ? smooth_value_of(c, i, static_cast<std::size_t>(p.width)) : value_of(c, i);
      halves[c][i] = half(floats[c][i]);
    }
    void* base =
        p.type == Imf::HALF ? static_cast<void*>(halves[c].data()) : static_cast<void*>(floats[c].data());
    const std::size_t size = p.type == Imf::HALF ? sizeof(half) : sizeof(float);
    frame.insert(p.channels[c],
                 Imf::Slice::Make(p.type, base, window, size, size * static_cast<std::size_t>(p.width)));
  }
  MemoryOut out;
  if (p.tile != 0) {
    header.setTileDescription(
        Imf::TileDescription(static_cast<unsigned>(p.tile), static_cast<unsigned>(p.tile)));
    Imf::TiledOutputFile file(out, header, 1);
    file.setFrameBuffer(frame);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::OutputFile file(out, header, 1);
    file.setFrameBuffer(frame);
    file.writePixels(p.height);
  }
  return out.bytes;
}

TEST(OpenExrDecoder, ChannelSetsBecomeRgbOrRgbaFloats) {
  struct Case {
    const char* name;
    Picture picture;
    ColorType color;
    // For each output channel, the written channel it comes from (by index into picture.channels).
    std::vector<std::size_t> source;
  };
  const Case cases[] = {
      // Channels are stored sorted by name whatever order they were inserted in; the values follow the
      // names, so B, G, R here are written as channels 0, 1, 2.
      {"RGB half scan lines", {{"B", "G", "R"}}, ColorType::Rgb32F, {2, 1, 0}},
      {"RGBA float tiles",
       {{"A", "B", "G", "R"}, Imf::FLOAT, Imf::PIZ_COMPRESSION, 2},
       ColorType::Rgba32F,
       {3, 2, 1, 0}},
      {"RGBA half uncompressed",
       {{"A", "B", "G", "R"}, Imf::HALF, Imf::NO_COMPRESSION},
       ColorType::Rgba32F,
       {3, 2, 1, 0}},
      {"luminance", {{"Y"}}, ColorType::Rgb32F, {0, 0, 0}},
      {"luminance and alpha",
       {{"A", "Y"}, Imf::HALF, Imf::RLE_COMPRESSION},
       ColorType::Rgba32F,
       {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_openexr(encode(c.picture), Target::Stored);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(c.picture.width));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(c.picture.height));
    ASSERT_EQ(image->color, c.color);
    const auto samples = testing::typed_samples_of<float>(*image);
    const std::size_t n = c.source.size();
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(c.picture.width * c.picture.height) * n);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i], value_of(c.source[i % n], i / n)) << "sample " << i;
    }
  }
}

TEST(OpenExrDecoder, EveryCompressionTheLibraryWritesIsRead) {
  // Half and float channels, scan lines and tiles, a picture taller than the largest block of lines.
  // The lossless compressions give back every value; the lossy ones (B44 and B44A on half channels, DWAA
  // and DWAB, PXR24 on floats) keep the ramps close.
  constexpr int kWidth = 37;
  constexpr int kHeight = 70;
  for (int compression = Imf::NO_COMPRESSION; compression < Imf::NUM_COMPRESSION_METHODS; ++compression) {
    for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT}) {
      for (const int tile : {0, 8}) {
        const Picture picture{{"A", "B", "G", "R"},
                              type,
                              static_cast<Imf::Compression>(compression),
                              tile,
                              kWidth,
                              kHeight,
                              true};
        SCOPED_TRACE(::testing::Message()
                     << "compression " << compression << ", pixel type " << type << ", tile side " << tile);
        auto image = decode_openexr(encode(picture), Target::Stored);
        ASSERT_TRUE(image.has_value()) << to_string(image.error());
        ASSERT_EQ(image->color, ColorType::Rgba32F);
        const auto samples = testing::typed_samples_of<float>(*image);
        ASSERT_EQ(samples.size(), std::size_t{kWidth * kHeight * 4});
        const bool b44 = compression == Imf::B44_COMPRESSION || compression == Imf::B44A_COMPRESSION;
        const bool lossy = (b44 && type == Imf::HALF) || compression == Imf::DWAA_COMPRESSION ||
                           compression == Imf::DWAB_COMPRESSION ||
                           (compression == Imf::PXR24_COMPRESSION && type == Imf::FLOAT);
        const float tolerance = lossy ? 0.01f : 0.0f;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
          // The channels are stored A, B, G, R; the picture holds R, G, B, A.
          const float want = smooth_value_of(3 - i % 4, i / 4, kWidth);
          if (!(std::abs(samples[i] - want) <= tolerance) && wrong++ < 3)
            ADD_FAILURE() << "sample " << i << " is " << samples[i] << ", not " << want;
        }
        EXPECT_EQ(wrong, 0U);
      }
    }
  }
}

TEST(OpenExrDecoder, PublicEntryPointsAgree) {
  testing::expect_rgba8_route_matches_conversion(encode({{"A", "B", "G", "R"}}));
}

constexpr int kChromaSide = 6;

// One flat colour written as luminance with subsampled chroma.
std::vector<std::uint8_t> encode_luminance_chroma() {
  const Imath::Box2i window({0, 0}, {kChromaSide - 1, kChromaSide - 1});
  std::vector<Imf::Rgba> pixels(kChromaSide * kChromaSide, Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
  MemoryOut out;
  {
    // The offset table is written when the file is closed.
    Imf::RgbaOutputFile file(out, Imf::Header(window, window), Imf::WRITE_YC, 1);
    file.setFrameBuffer(pixels.data(), 1, kChromaSide);
    file.writePixels(kChromaSide);
  }
  return out.bytes;
}

// A luminance-chroma file `width` pixels wide whose chromaticities put green on red's point (the same
// eight bytes copied over it): the library cannot form the RGB to XYZ matrix that its luminance weights
// come from.
std::vector<std::uint8_t> encode_degenerate_chromaticities(int width, Imf::Compression compression) {
  const Imath::Box2i window({0, 0}, {width - 1, 1});
  Imf::Header header(window, window, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, compression);
  Imf::addChromaticities(header, Imf::Chromaticities());
  std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * 2, Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
  MemoryOut out;
  {
    Imf::RgbaOutputFile file(out, header, Imf::WRITE_YC, 1);
    file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(width));
    file.writePixels(2);
  }
  const std::string key("chromaticities\0chromaticities\0", 30);
  const auto at = std::search(out.bytes.begin(), out.bytes.end(), key.begin(), key.end());
  EXPECT_NE(at, out.bytes.end());
  const auto red = at + static_cast<std::ptrdiff_t>(key.size()) + 4;  // after the size field
  std::copy(red, red + 8, red + 8);
  return out.bytes;
}

TEST(OpenExrDecoder, LuminanceChromaComesBackInColour) {
  // The conversion is lossy but must keep the colour, not just its luminance.
  constexpr int kSide = kChromaSide;
  auto image = decode_openexr(encode_luminance_chroma(), Target::Stored);
  ASSERT_TRUE(image.has_value()) << to_string(image.error());
  ASSERT_EQ(image->color, ColorType::Rgb32F);
  const auto samples = testing::typed_samples_of<float>(*image);
  ASSERT_EQ(samples.size(), std::size_t{kSide * kSide * 3});
  for (std::size_t i = 0; i < samples.size(); i += 3) {
    EXPECT_NEAR(samples[i], 0.5f, 0.01f);
    EXPECT_NEAR(samples[i + 1], 0.25f, 0.01f);
    EXPECT_NEAR(samples[i + 2], 0.125f, 0.01f);
  }
}

TEST(OpenExrDecoder, DegenerateChromaticitiesAreRefusedWithoutLeaking) {
  // The library's luminance-chroma reader threw from its constructor after allocating its line buffers,
  // which were then never freed: a few hundred bytes to hundreds of kilobytes a decode, more as the
  // picture widens. LeakSanitizer names them under the sanitizers; elsewhere the heap must not grow.
  for (const int width : {6, 610, 4096}) {
    for (const Imf::Compression compression : {Imf::ZIP_COMPRESSION, Imf::NO_COMPRESSION}) {
      SCOPED_TRACE(::testing::Message() << width << " pixels wide, compression " << compression);
      const auto file = encode_degenerate_chromaticities(width, compression);
      const auto refused = [&] {
        auto image = decode_openexr(file, Target::Stored);
        return !image &&
               to_string(image.error()) ==
                   "Format error decoding OpenExr: Bad chromaticities: RGBtoXYZ matrix is degenerate";
      };
      ASSERT_TRUE(refused());
      EXPECT_EQ(testing::heap_growth_over(20, refused), 0);
    }
  }
}

TEST(OpenExrDecoder, PictureWithoutColourChannelsIsUnsupported) {
  auto image = decode_openexr(encode({{"Z"}}), Target::Stored);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(to_string(image.error()),
            "The decoder for OpenExr does not support the format features without R, G, B or Y channels");
}

TEST(OpenExrDecoder, TruncatedFilesFailQuietly) {
  testing::expect_every_prefix_fails(encode({{"B", "G", "R"}}), decode_openexr);
  testing::expect_every_prefix_fails(encode({{"A", "B", "G", "R"}, Imf::FLOAT, Imf::NO_COMPRESSION, 2}),
                                     decode_openexr);
}

TEST(OpenExrDecoder, TruncatedFilesAreReadErrors) {
  // From the first byte after the magic number: scan lines and tiles, through the core and through the
  // C++ frame buffers, and luminance with chroma.
  const Picture pictures[] = {
      {{"B", "G", "R"}},
      {{"A", "B", "G", "R"}, Imf::FLOAT, Imf::NO_COMPRESSION, 2},
      {{"A", "B", "G", "R"}, Imf::HALF, Imf::DWAA_COMPRESSION, 0, 20, 40, true},
      {{"B", "G", "R"}, Imf::HALF, Imf::B44_COMPRESSION, 4, 9, 9, true},
  };
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(picture.compression);
    testing::expect_every_prefix_ends_early(encode(picture), decode_openexr, 4);
  }
  testing::expect_every_prefix_ends_early(encode_luminance_chroma(), decode_openexr, 4);
}

// A copy of `file` whose data window reads (min_x, min_y) to (max_x, max_y).
std::vector<std::uint8_t> with_window(std::vector<std::uint8_t> file, std::int32_t min_x, std::int32_t min_y,
                                      std::int32_t max_x, std::int32_t max_y) {
  const std::string key("dataWindow\0box2i\0", 17);
  const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
  EXPECT_NE(at, file.end());
  const std::int32_t box[] = {min_x, min_y, max_x, max_y};
  std::memcpy(&*(at + static_cast<std::ptrdiff_t>(key.size()) + 4), box, sizeof box);  // after the size field
  return file;
}

TEST(OpenExrDecoder, AbsurdDataWindowsAreRefusedBeforeAllocating) {
  const auto small = encode({{"A", "B", "G", "R"}});
  const auto tiled = encode({{"A", "B", "G", "R"}, Imf::HALF, Imf::ZIP_COMPRESSION, 1});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  const Case cases[] = {
      {"a gigapixel claim", with_window(small, 0, 0, 99999, 99999), "Memory limit exceeded"},
      {"wider than 32 bits", with_window(small, INT_MIN, 0, INT_MAX, 0), "Image size exceeds limit"},
      {"inverted", with_window(small, 10, 0, 0, 0),
       "Format error decoding OpenExr: the data window is empty"},
      // Within the budget, but sixteen million 1 x 1 tiles whose offsets cannot be in a file this small:
      // the file ends before them, which is a read error.
      {"millions of tiles", with_window(tiled, 0, 0, 3999, 3999),
       "the offset table does not fit in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = testing::exit_status_with_capped_memory(
        [&] {
          auto image = decode_openexr(c.file, Target::Stored);
          return !image && to_string(image.error()) == c.text ? 0 : 1;
        },
        64U << 20);
    EXPECT_EQ(status, 0);
  }
}

// A copy of `file` whose tile description (after the attribute's name, type and size) reads
// `width` x `height`.
std::vector<std::uint8_t> with_tiles(std::vector<std::uint8_t> file, std::uint32_t width,
                                     std::uint32_t height) {
  const std::string key("tiles\0tiledesc\0", 15);
  const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
  EXPECT_NE(at, file.end());
  const std::uint32_t sides[] = {width, height};
  std::memcpy(&*(at + static_cast<std::ptrdiff_t>(key.size()) + 4), sides, sizeof sides);
  return file;
}

TEST(OpenExrDecoder, HeaderFieldsCannotSizeBuffersBeyondTheFile) {
  auto opaque = encode({{"B", "G", "R"}});
  // The size field of the first attribute, right after its name and type.
  const std::string key("channels\0chlist\0", 16);
  const auto at = std::search(opaque.begin(), opaque.end(), key.begin(), key.end()) +
                  static_cast<std::ptrdiff_t>(key.size());
  const std::int32_t huge = INT_MAX;
  std::memcpy(&*at, &huge, sizeof huge);

  // The library reads a channel list up to its empty name whatever its size field says; here the size
  // field is short, and what follows the list is an attribute of an unknown type claiming 1.9 GB.
  const std::vector<std::uint8_t> misaligned = {
      0x76, 0x2f, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00, 0x63, 0x68, 0x61, 0x6e, 0x6e, 0x65, 0x6c,
      0x73, 0x00, 0x63, 0x68, 0x6c, 0x69, 0x73, 0x74, 0x00, 0x25, 0x00, 0x00, 0x00, 0x42, 0x00,
      0x01, 0x00, 0x20, 0x64, 0x61, 0x74, 0x61, 0x57, 0x69, 0x6e, 0x64, 0x6f, 0x77, 0x00, 0x62,
      0x6f, 0x78, 0x6f, 0x61, 0x74, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x4a,
      0x2c, 0x94, 0x37, 0x4d, 0x37, 0x00, 0x00, 0x00, 0x42, 0x00, 0x01, 0x00, 0x00, 0x64, 0x61,
      0x74, 0x61, 0x57, 0x72, 0x65, 0xc1, 0x11, 0x00, 0x20, 0x9e, 0x9d, 0xd9, 0x7b, 0x2d, 0x69,
      0x48, 0x1d, 0x26, 0x14, 0xe7, 0x4b, 0x54, 0xa5, 0xd1, 0x01, 0x8b, 0x15, 0x23, 0xc2};

  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  const Case cases[] = {
      // Both end the file before the attribute ends: read errors, with their own text.
      {"an attribute claiming gigabytes", opaque, "attribute extends past the end of the file"},
      {"a channel list longer than its size", misaligned, "attribute extends past the end of the file"},
      // A 2 x 16 million tile on a 5 x 3 picture: the library would hold a row of such tiles.
      // Three lines, but the library buffers whole blocks of 32 lines, three times over.
      {"a block of lines far wider than the budget",
       with_window(encode({{"B", "G", "R"}, Imf::HALF, Imf::PIZ_COMPRESSION}), 0, 0, 8847364, 2),
       "Memory limit exceeded"},
      {"a tile far taller than the picture",
       with_tiles(encode({{"A", "B", "G", "R"}, Imf::HALF, Imf::ZIP_COMPRESSION, 2}), 2, 16449282),
       "Memory limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = testing::exit_status_with_capped_memory(
        [&] {
          auto image = decode_openexr(c.file, Target::Stored);
          return !image && to_string(image.error()) == c.text ? 0 : 1;
        },
        64U << 20);
    EXPECT_EQ(status, 0);
  }
}

// The same file decoded `n` times: the error text, or the size, colour type and a hash of the samples.
std::vector<std::string> outcomes_of(const std::vector<std::uint8_t>& file, int n) {
  std::vector<std::string> outcomes;
  for (int i = 0; i < n; ++i) {
    // Freed heap blocks left full of a different pattern each time, which a decoder that hands on
    // memory it never wrote would pass on into the picture.
    for (const std::size_t size : {std::size_t{4} << 10, std::size_t{60} << 10, std::size_t{120} << 10}) {
      std::vector<std::uint8_t> dirt(size, static_cast<std::uint8_t>(0x5A + i));
      volatile std::uint8_t* keep = dirt.data();
      (void)keep[size - 1];
    }
    auto image = decode_openexr(file, Target::Stored);
    if (!image) {
      outcomes.push_back(to_string(image.error()));
      continue;
    }
    // The samples by their hash, so that a difference does not print the whole picture.
    const auto samples = testing::samples_of(*image);
    const std::string_view bytes(reinterpret_cast<const char*>(samples.data()), samples.size());
    outcomes.push_back(std::to_string(image->width) + "x" + std::to_string(image->height) + " " +
                       std::string(color_type_name(image->color)) + " " +
                       std::to_string(std::hash<std::string_view>{}(bytes)));
  }
  return outcomes;
}

TEST(OpenExrDecoder, ChunksThatDecompressShortAreRefused) {
  // The last two bytes of the first chunk's data are dropped from its size field: the chunk then
  // decompresses to fewer bytes than its lines need. Through the core (one line a chunk) and through the
  // C++ frame buffers (one chunk for the three lines), every decode must say so in the same words.
  const std::pair<Imf::Compression, std::size_t> cases[] = {
      {Imf::RLE_COMPRESSION, 3},  {Imf::ZIPS_COMPRESSION, 3}, {Imf::B44_COMPRESSION, 1},
      {Imf::B44A_COMPRESSION, 1}, {Imf::DWAA_COMPRESSION, 1}, {Imf::DWAB_COMPRESSION, 1}};
  for (const auto& [compression, chunks] : cases) {
    SCOPED_TRACE(compression);
    auto file = encode({{"B", "G", "R"}, Imf::HALF, compression});
    // The table of line offsets is followed by the first chunk, which starts with its line (7).
    const std::size_t table = 8 * chunks;
    std::uint64_t first = 0;
    for (std::size_t i = 0; i + table + 8 <= file.size() && first == 0; ++i) {
      std::uint64_t offset = 0;
      std::int32_t line = 0;
      std::memcpy(&offset, &file[i], sizeof offset);
      std::memcpy(&line, &file[i + table], sizeof line);
      if (offset == i + table && line == 7) first = offset;
    }
    ASSERT_NE(first, 0U);
    std::int32_t size = 0;
    std::memcpy(&size, &file[first + 4], sizeof size);
    ASSERT_GT(size, 2);
    size -= 2;
    std::memcpy(&file[first + 4], &size, sizeof size);
    const auto outcomes = outcomes_of(file, 3);
    EXPECT_TRUE(outcomes[0].starts_with("Format error decoding OpenExr: ")) << outcomes[0];
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(outcomes[2], outcomes[0]);
  }
}

TEST(OpenExrDecoder, DamagedChunksDecodeTheSameEveryTime) {
  // Fuzzer finds: run-length chunks that decompress short, which the C++ reader filled from what its
  // buffers held before, and an uncompressed chunk shorter than its line, which the core passes on with
  // the rest of its buffer unwritten. Either way decodes differed.
  for (const char* name : {"openexr_short_rle_chunk_1", "openexr_short_rle_chunk_2",
                           "openexr_short_rle_chunk_3", "openexr_short_uncompressed_chunk"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(VISTREL_DECODE_REGRESSIONS) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    // A decode of something else in between, to leave other data in whatever buffers are reused.
    const auto first = outcomes_of(file, 1);
    ASSERT_TRUE(
        decode_openexr(encode({{"A", "B", "G", "R"}, Imf::HALF, Imf::RLE_COMPRESSION}), Target::Stored));
    const auto again = outcomes_of(file, 3);
    for (const auto& outcome : again)
      EXPECT_EQ(outcome, first[0]);
    std::string printed = testing::terminal_output_of([&] { (void)decode_openexr(file, Target::Stored); });
    EXPECT_EQ(printed, "");
  }
}

}  // namespace
}  // namespace vistrel::imaging
