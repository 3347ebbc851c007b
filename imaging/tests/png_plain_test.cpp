/*
 * Holds the plain PNG reader, detail::read_png_plain, to the pixels that decode followed by
 * to_rgba8 gives. Pictures are encoded from generated rows, and some are then taken apart into
 * chunks, altered and put together again, so that the irregularity under test is the one that was
 * put in. For a regular file the reader must accept and fill the buffer with the same bytes. For
 * an irregular one it must return false, and decode_rgba8 must still agree with decode.
 */
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vistrel/imaging.hpp>

#include "decoders/png_plain.hpp"
#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;

// Length and CRC are not kept: testing::png_chunk works them out again when the chunk is written
// back, so a test may change the data freely.
struct Chunk {
  std::string type;
  Bytes data;
};

// Walks from the end of the 8-byte signature, reading each big-endian length. The file must be
// well formed, because a length is used as it stands. Fewer than 12 bytes left over at the end,
// too few for a chunk, are dropped.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    chunks.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                  png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                      Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
    // Length, type and CRC take 4 bytes each. IHDR at 8 with its 13 data bytes puts the next chunk
    // at 8 + 12 + 13 = 33.
    at += 12 + length;
  }
  return chunks;
}

// Writes the chunks in the order given and checks nothing, so a test can build files with
// misplaced, repeated or absent chunks.
Bytes assemble(const std::vector<Chunk>& chunks) {
  Bytes png = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  for (const Chunk& c : chunks) {
    const Bytes whole = testing::png_chunk(c.type, c.data);
    png.insert(png.end(), whole.begin(), whole.end());
  }
  return png;
}

// The image data cut into chunks of `piece` bytes, an empty one first.
Bytes split_image_data(const Bytes& png, std::size_t piece) {
  std::vector<Chunk> out;
  Bytes stream;
  // The data of neighbouring IDAT chunks is gathered first, so the new cuts do not depend on where
  // the encoder made its own.
  for (Chunk& c : chunks_of(png)) {
    if (c.type == "IDAT") {
      stream.insert(stream.end(), c.data.begin(), c.data.end());
      continue;
    }
    // The first other chunk after the image data, IEND in a simple file, triggers the writing. The
    // gathered bytes would be lost if no chunk followed them.
    if (!stream.empty()) {
      out.push_back({"IDAT", {}});
      // The last piece may be shorter: 12 bytes with a piece of 5 become chunks of 5, 5 and 2.
      for (std::size_t at = 0; at < stream.size(); at += piece)
        out.push_back({"IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                     stream.begin() +
                                         static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece)))});
      stream.clear();
    }
    out.push_back(std::move(c));
  }
  return assemble(out);
}

// Covers the colour types used here, 0, 2, 4 and 6. Indexed files, type 3, would need 1 and must
// not be passed.
std::size_t channels_of(std::uint8_t color_type) {
  return color_type == 0 ? 1 : color_type == 2 ? 3 : color_type == 4 ? 2 : 4;
}

// Rows of samples that change in steps with a little noise, like a photo, so that every filter has work,
// between rows of small random values, so that the Paeth filter meets its ties.
Bytes photo_rows(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, std::uint8_t depth) {
  // Bytes per row, for depths 8 and 16 only: 33 pixels of 16-bit RGBA take 33 * 4 * 2 = 264. A
  // lower depth would make depth / 8 zero.
  const std::size_t row = std::size_t{width} * channels_of(color_type) * (depth / 8);
  Bytes rows(row * height);
  // A fixed seed gives the same rows on each run, so a failure can be repeated.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row; ++i) {
      noise = noise * 1103515245U + 12345U;
      // Even rows climb in steps of 3: at y = 2, i = 3 the base is (74 + 33) / 8 * 3 = 39, and the
      // noise adds 0 to 3. Odd rows hold just 0 to 7. The cast keeps the low byte.
      rows[y * row + i] = static_cast<std::uint8_t>(
          y % 2 == 0 ? (std::size_t{y} * 37 + i * 11) / 8 * 3 + ((noise >> 16) & 3) : (noise >> 16) & 7);
    }
  }
  return rows;
}

// The pixels the canonical route gives: the stored samples through libspng, then to_rgba8.
Bytes canonical_rgba8(const Bytes& png) {
  auto stored = decode(png);
  // A failed decode shows as an empty result, so callers that need a real picture check the size.
  if (!stored) return {};
  const Rgba8Image image = to_rgba8(std::move(*stored));
  return {image.pixels.data(), image.pixels.data() + image.pixels.size()};
}

// The buffer is sized from the caller's width and height, not from the file's header, and comes
// back with the verdict even when the reader refuses.
std::pair<bool, Bytes> plain_rgba8(const Bytes& png, std::uint32_t width, std::uint32_t height) {
  // Filled with a pattern, so that a pixel left unwritten shows.
  Bytes out(std::size_t{width} * height * 4, 0xA5);
  const bool read = detail::read_png_plain(png, out.data(), out.size());
  return {read, out};
}

TEST(PngPlain, EveryPlainLayoutAndFilterGivesTheCanonicalPixels) {
  struct Size {
    std::uint32_t width, height;
  };
  // Filters predict from the left, upper and upper-left pixels. 1x1 has none of these, 1x4 has
  // only the upper one, and the larger sizes have all three.
  const Size sizes[] = {{1, 1}, {1, 4}, {7, 3}, {33, 5}};
  // The last choice leaves the encoder free to pick a filter for each row, so one file can mix
  // them.
  const int filters[] = {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB,   SPNG_FILTER_CHOICE_UP,
                         SPNG_FILTER_CHOICE_AVG,  SPNG_FILTER_CHOICE_PAETH, SPNG_FILTER_CHOICE_ALL};
  for (const std::uint8_t color : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{6}}) {
    for (const std::uint8_t depth : {std::uint8_t{8}, std::uint8_t{16}}) {
      for (const Size size : sizes) {
        for (const int filter : filters) {
          // The fields after the height are bit depth, colour type, compression, filter and
          // interlace method.
          const spng_ihdr ihdr{size.width, size.height, depth, color, 0, 0, 0};
          const Bytes png = testing::encode_png(ihdr, photo_rows(size.width, size.height, color, depth),
                                                nullptr, nullptr, filter);
          const Bytes expected = canonical_rgba8(png);
          // Without this, a file that decode rejects would give an empty expectation and the
          // comparison would say little.
          ASSERT_EQ(expected.size(), std::size_t{size.width} * size.height * 4);
          // One image data chunk, read in place, and many, gathered first.
          for (const Bytes& file : {png, split_image_data(png, 5)}) {
            // Splitting adds chunk headers and CRCs, so a file that differs in size from the
            // original is the split one.
            SCOPED_TRACE("colour type " + std::to_string(color) + ", " + std::to_string(depth) + " bits, " +
                         std::to_string(size.width) + "x" + std::to_string(size.height) + ", filters " +
                         std::to_string(filter) + (file.size() == png.size() ? "" : ", split"));
            const auto [read, pixels] = plain_rgba8(file, size.width, size.height);
            ASSERT_TRUE(read);
            EXPECT_EQ(pixels, expected);
            auto direct = decode_rgba8(file);
            ASSERT_TRUE(direct) << to_string(direct.error());
            EXPECT_EQ(Bytes(direct->pixels.data(), direct->pixels.data() + direct->pixels.size()), expected);
            // No file here has tRNS, so the grey and RGB types, which have no alpha channel, must
            // be reported opaque.
            EXPECT_EQ(direct->opaque, color == 0 || color == 2);
          }
        }
      }
    }
  }
}

// The 256 x 256 grey pixels hold 0 to 65535 once each. The high byte goes first, as PNG stores it:
// 0x1234 becomes 0x12, 0x34.
TEST(PngPlain, EverySixteenBitValueRoundsAsTheConversionDoes) {
  constexpr std::uint32_t kSide = 256;
  Bytes rows;
  for (std::uint32_t v = 0; v < kSide * kSide; ++v)
    rows.insert(rows.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  const Bytes png = testing::encode_png({kSide, kSide, 16, 0, 0, 0, 0}, rows);
  const auto [read, pixels] = plain_rgba8(png, kSide, kSide);
  ASSERT_TRUE(read);
  EXPECT_EQ(pixels, canonical_rgba8(png));
}

// A PNG of `raw` (each row its filter byte, then its samples) as the image data, compressed by zlib.
Bytes png_of_raw(const spng_ihdr& ihdr, const Bytes& raw) {
  // IHDR is 13 bytes with big-endian sizes. The last three, compression, filter and interlace
  // method, are fixed at 0, so the interlace field of ihdr has no effect here.
  const Bytes header = {static_cast<std::uint8_t>(ihdr.width >> 24),
                        static_cast<std::uint8_t>(ihdr.width >> 16),
                        static_cast<std::uint8_t>(ihdr.width >> 8),
                        static_cast<std::uint8_t>(ihdr.width),
                        static_cast<std::uint8_t>(ihdr.height >> 24),
                        static_cast<std::uint8_t>(ihdr.height >> 16),
                        static_cast<std::uint8_t>(ihdr.height >> 8),
                        static_cast<std::uint8_t>(ihdr.height),
                        ihdr.bit_depth,
                        ihdr.color_type,
                        0,
                        0,
                        0};
  // compressBound gives the largest size the packed data can need. compress then replaces it with
  // the real one, to which the buffer is cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return assemble({{"IHDR", header}, {"IDAT", packed}, {"IEND", {}}});
}

// Hands the chunk list to `change` by reference and writes the result with matching CRCs, so a
// refusal comes from the change and not from a stale checksum.
Bytes with_chunks(const Bytes& png, const std::function<void(std::vector<Chunk>&)>& change) {
  std::vector<Chunk> chunks = chunks_of(png);
  change(chunks);
  return assemble(chunks);
}

// A missing type gives chunks.size(), which is not a valid index, so a caller that uses the result
// directly must know the chunk is there.
std::size_t index_of(const std::vector<Chunk>& chunks, const std::string& type) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == type) return i;
  }
  return chunks.size();
}

// Whatever the plain route leaves, the other routes decide, and direct decoding agrees with the stored
// decode in its verdict, its text and its pixels.
TEST(PngPlain, AnythingIrregularIsLeftToTheOtherRoutes) {
  constexpr std::uint32_t kWidth = 6;
  constexpr std::uint32_t kHeight = 4;
  constexpr std::ptrdiff_t kRow = std::ptrdiff_t{kWidth} * 3;
  const spng_ihdr ihdr{kWidth, kHeight, 8, 2, 0, 0, 0};
  const Bytes rows = photo_rows(kWidth, kHeight, 2, 8);
  const Bytes png = testing::encode_png(ihdr, rows, nullptr, nullptr, SPNG_FILTER_CHOICE_PAETH);
  // Half the height at twice the sample size uses the same 72 bytes: 2 rows of 36 instead of 4
  // rows of 18.
  const Bytes deep = testing::encode_png({kWidth, kHeight / 2, 16, 2, 0, 0, 0}, rows);
  Bytes raw;  // the rows unfiltered, each behind filter byte 0
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rows.begin() + kRow * y, rows.begin() + kRow * (y + 1));
  }
  // The control: the hand-built file is accepted as it is, so the altered copies below are refused
  // for their alteration.
  ASSERT_TRUE(plain_rgba8(png_of_raw(ihdr, raw), kWidth, kHeight).first);

  const auto text = [](std::string type) { return Chunk{std::move(type), {'k', 0, 'v'}}; };
  // The key is the colour of the first pixel, so at least one pixel turns transparent.
  spng_trns trns{};
  trns.red = rows[0];
  trns.green = rows[1];
  trns.blue = rows[2];
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"a damaged image data CRC",
       [&] {
         Bytes b = png;
         // Index 45 is 8 for the signature, 25 for the IHDR chunk, 8 for the next length and type,
         // then the fifth data byte. The stored CRC stays as it was and no longer matches.
         b[8 + 25 + 8 + 4] ^= 1;  // a byte inside the chunk after IHDR
         return b;
       }()},
      {"an unknown filter type",
       [&] {
         Bytes r = raw;
         // Each raw row is 1 + 18 bytes, so index 38 is the filter byte of the third row. PNG
         // defines types 0 to 4.
         r[static_cast<std::size_t>(kRow + 1) * 2] = 5;
         return png_of_raw(ihdr, r);
       }()},
      {"a stream one byte short", png_of_raw(ihdr, Bytes(raw.begin(), raw.end() - 1))},
      {"a stream one row long",
       [&] {
         Bytes r = raw;
         // Repeats the first row, filter byte included, as a fifth row that the header does not
         // announce.
         r.insert(r.end(), raw.begin(), raw.begin() + kRow + 1);
         return png_of_raw(ihdr, r);
       }()},
      {"bytes after the zlib stream",
       with_chunks(png, [](auto& c) { c[index_of(c, "IDAT")].data.push_back(0); })},
      {"bytes after IEND",
       [&] {
         Bytes b = png;
         b.push_back(0);
         return b;
       }()},
      {"no IEND", Bytes(png.begin(), png.end() - 12)},
      {"tRNS", testing::encode_png(ihdr, rows, nullptr, &trns)},
      {"interlacing", testing::encode_png({kWidth, kHeight, 8, 2, 0, 0, 1}, rows)},
      {"a low bit depth",
       testing::encode_png({kWidth, kHeight, 4, 0, 0, 0, 0}, Bytes(std::size_t{kHeight} * 3, 0x5C))},
      {"a damaged text CRC before the image data",
       [&] {
         Bytes b = testing::insert_png_chunk(png, "IDAT", testing::png_chunk("tEXt", Bytes{'k', 0, 'v'}));
         // The text chunk starts at 33 and its 3 data bytes end before 44, so index 45 lies in its
         // CRC.
         b[8 + 25 + 12] ^= 1;
         return b;
       }()},
      {"a compressed text after the image data",
       with_chunks(png, [&](auto& c) { c.insert(c.end() - 1, text("zTXt")); })},
      {"image data split by another chunk",
       with_chunks(split_image_data(png, 4), [&](auto& c) { c.insert(c.begin() + 2, text("tEXt")); })},
      // After the image data, where libpng's row route reads too: for 16-bit samples and for tRNS.
      {"an unknown critical chunk after 16-bit image data",
       with_chunks(deep, [&](auto& c) { c.insert(c.end() - 1, text("ABCD")); })},
      {"a palette after 16-bit image data", with_chunks(deep,
                                                        [&](auto& c) {
                                                          c.insert(c.end() - 1, Chunk{"PLTE", {1, 2, 3}});
                                                        })},
      {"an unknown critical chunk after the image data of a file with tRNS",
       with_chunks(testing::encode_png(ihdr, rows, nullptr, &trns),
                   [&](auto& c) { c.insert(c.end() - 1, text("ABCD")); })},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(plain_rgba8(file, kWidth, kHeight).first);
    auto stored = decode(file);
    auto direct = decode_rgba8(file);
    ASSERT_EQ(stored.has_value(), direct.has_value());
    if (!stored) {
      // Both routes failed, so there are no pixels to compare and the error text must match
      // instead.
      EXPECT_EQ(to_string(direct.error()), to_string(stored.error()));
      continue;
    }
    const Rgba8Image converted = to_rgba8(std::move(*stored));
    EXPECT_EQ(Bytes(direct->pixels.data(), direct->pixels.data() + direct->pixels.size()),
              Bytes(converted.pixels.data(), converted.pixels.data() + converted.pixels.size()));
  }

  // Text and time after the image data, and any ancillary chunk but tRNS before it, keep the route.
  const Bytes annotated = with_chunks(png, [&](auto& c) {
    // Goes right after IHDR. The expected pixels come from the file without these chunks, so the
    // gamma value must not alter them.
    c.insert(c.begin() + 1, {"gAMA", {0, 0, 0xB1, 0x8F}});
    c.insert(c.end() - 1, text("tEXt"));
    c.insert(c.end() - 1, {"tIME", {7, 234, 1, 2, 3, 4, 5}});
  });
  const auto [read, pixels] = plain_rgba8(annotated, kWidth, kHeight);
  EXPECT_TRUE(read);
  EXPECT_EQ(pixels, canonical_rgba8(png));
  auto direct = decode_rgba8(annotated);
  ASSERT_TRUE(direct) << to_string(direct.error());
  EXPECT_EQ(Bytes(direct->pixels.data(), direct->pixels.data() + direct->pixels.size()), pixels);
}

}  // namespace
}  // namespace vistrel::imaging
