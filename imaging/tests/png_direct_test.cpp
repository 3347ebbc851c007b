/*
 * Checks the direct PNG decoder against the slower route through decode and to_rgba8, whose pixels
 * serve as the reference. Helpers build pictures from generated rows, split a file into chunks,
 * change the list and put it together again, so a test can alter one part and keep the rest valid.
 * The first two tests compare pixels over many layouts and over the 16-bit grey values. The last
 * feeds damaged, cut and oversized image data to both public entry points and expects the same
 * outcome, error text and pixels from each.
 */
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vistrel/imaging.hpp>

#include "decoders/png_direct.hpp"
#include "decoders/png_image_data.hpp"
#include "decoders/png_picture.hpp"
#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;

// One PNG chunk without its length and CRC. Both are left to be made anew when the chunk is
// written, so edits to the data need no further care.
struct Chunk {
  std::string type;
  Bytes data;
};

// Expects a well-formed file, because the stored length is used as it stands to find the end of
// the data.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data (length, type and
  // CRC, 4 each), so an empty IEND at the very end still satisfies the condition.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    chunks.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                  png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                      Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
    at += 12 + length;
  }
  return chunks;
}

// Writes the signature, then frames each chunk through png_chunk, which is given only type and
// data.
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
  // Consecutive IDAT data is joined first, so the new cuts don't depend on how the encoder had
  // divided it.
  std::vector<Chunk> out;
  Bytes stream;
  for (Chunk& c : chunks_of(png)) {
    if (c.type == "IDAT") {
      stream.insert(stream.end(), c.data.begin(), c.data.end());
      continue;
    }
    // The gathered stream is written out when the next other chunk arrives, so the image data must
    // be followed by one; IEND is enough.
    if (!stream.empty()) {
      out.push_back({"IDAT", {}});
      // The last piece may be shorter: 12 bytes in pieces of 5 give 5, 5 and 2. A piece of 0 would
      // never advance.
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

std::size_t channels_of(std::uint8_t color_type) {
  return detail::png_channels(color_type);
}

// Rows of samples that change in steps with a little noise, like a photo, so that every filter has work,
// between rows of small random values, so that the Paeth filter meets its ties.
Bytes photo_rows(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, std::uint8_t depth) {
  // Packed samples are rounded up to whole bytes: 33 grey pixels at 2 bits are 66 bits, which take
  // 9 bytes.
  const std::size_t row = (std::size_t{width} * channels_of(color_type) * depth + 7) / 8;
  Bytes rows(row * height);
  // The fixed seed gives the same rows on each run, so a failure can be repeated.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row; ++i) {
      noise = noise * 1103515245U + 12345U;
      // Even rows climb in steps: y = 2, i = 4 gives (74 + 44) / 8 * 3 = 42, plus noise of 0 to 3.
      // Larger sums wrap at 256. Odd rows hold only 0 to 7.
      rows[y * row + i] = static_cast<std::uint8_t>(
          y % 2 == 0 ? (std::size_t{y} * 37 + i * 11) / 8 * 3 + ((noise >> 16) & 3) : (noise >> 16) & 7);
    }
  }
  return rows;
}

// The pixels the canonical route gives: the stored samples through libspng, then to_rgba8.
Bytes canonical_rgba8(const Bytes& png) {
  // A failed decode gives empty bytes, while direct_rgba8 gives nullopt. The two never compare
  // equal, so a failure on both routes can't pass for agreement.
  auto stored = decode(png);
  if (!stored) return {};
  const Rgba8Image image = to_rgba8(std::move(*stored));
  return {image.pixels.data(), image.pixels.data() + image.pixels.size()};
}

// What the direct route alone writes, or nothing when it wrote no picture.
std::optional<Bytes> direct_rgba8(const Bytes& png) {
  const auto picture = detail::read_png_picture(png);
  if (!picture) return std::nullopt;
  // Filled with a pattern, so that a pixel left unwritten shows.
  Bytes out(std::size_t{picture->width} * picture->height * 4, 0xA5);
  // The result has two levels: an error, or a value that may itself be false. Either one counts as
  // no picture here.
  const auto written = detail::decode_png_direct(*picture, out);
  if (!written || !*written) return std::nullopt;
  return out;
}

// One combination of PNG colour type and bit depth, and whether encode_layout hands the encoder a
// tRNS chunk.
struct Layout {
  std::uint8_t color;
  std::uint8_t depth;
  bool trns;
};

std::string name_of(const Layout& l) {
  return "colour type " + std::to_string(l.color) + ", " + std::to_string(l.depth) + " bits" +
         (l.trns ? ", tRNS" : "");
}

// A palette of every entry the depth allows, and a key or alphas that the rows meet.
Bytes encode_layout(const Layout& l, std::uint32_t width, std::uint32_t height, int filter) {
  // Depth comes before colour type in spng_ihdr, the reverse of their order in Layout.
  const spng_ihdr ihdr{width, height, l.depth, l.color, 0, 0, 0};
  const Bytes rows = photo_rows(width, height, l.color, l.depth);
  spng_plte plte{};
  // Depth 2 gives 4 entries and depth 8 gives 256. The cap at 8 matters for 16-bit layouts, which
  // fill the palette too although it isn't passed on, and would otherwise run past its 256
  // entries.
  plte.n_entries = 1U << std::min<int>(l.depth, 8);
  for (std::uint32_t i = 0; i < plte.n_entries; ++i)
    plte.entries[i] = {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7), 0};
  spng_trns trns{};
  // At most five alphas, 0 to 240 in steps of 60. Larger palettes thus have entries beyond the
  // tRNS list, which PNG treats as opaque.
  trns.n_type3_entries = std::min<std::uint32_t>(plte.n_entries, 5);
  for (std::uint32_t i = 0; i < trns.n_type3_entries; ++i)
    trns.type3_alpha[i] = static_cast<std::uint8_t>(i * 60);
  // The first pixel's samples, as the file stores them, are the key (a grey picture has one).
  const auto sample = [&](std::size_t i) -> std::uint16_t {
    // Small pictures have fewer samples than a colour key asks for: a 1x1 grey picture at 8 bits
    // holds one byte, so samples 1 and 2 become 0.
    if ((l.depth == 16 ? 2 * i + 1 : i) >= rows.size()) return 0;
    if (l.depth == 16) return static_cast<std::uint16_t>((rows[2 * i] << 8) | rows[2 * i + 1]);
    if (l.depth == 8) return rows[i];
    // Below 8 bits the first pixel sits in the top bits: at depth 2, byte 0xB1 gives 0xB1 >> 6 =
    // 2. The index is ignored, since such depths occur only with grey, which needs sample 0 alone,
    // or a palette, which needs no key.
    return static_cast<std::uint16_t>(rows[0] >> (8 - l.depth));
  };
  trns.gray = sample(0);
  trns.red = sample(0);
  trns.green = sample(1);
  trns.blue = sample(2);
  return testing::encode_png(ihdr, rows, l.color == 3 ? &plte : nullptr, l.trns ? &trns : nullptr, filter);
}

TEST(PngDirect, EveryLayoutAndFilterGivesTheCanonicalPixels) {
  const Layout layouts[] = {
      {0, 1, false},  {0, 2, true},  {0, 4, false},  {0, 8, false}, {0, 8, true},
      {0, 16, false}, {0, 16, true}, {2, 8, false},  {2, 8, true},  {2, 16, false},
      {2, 16, true},  {3, 1, false}, {3, 2, true},   {3, 4, false}, {3, 8, true},
      {3, 8, false},  {4, 8, false}, {4, 16, false}, {6, 8, false}, {6, 16, false},
  };
  struct Size {
    std::uint32_t width, height;
  };
  // One pixel has no neighbours to predict from, and one column has none to the left. Widths 7 and
  // 33 leave unused bits in the last byte of a row at packed depths.
  const Size sizes[] = {{1, 1}, {1, 4}, {7, 3}, {33, 5}};
  const int filters[] = {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB,   SPNG_FILTER_CHOICE_UP,
                         SPNG_FILTER_CHOICE_AVG,  SPNG_FILTER_CHOICE_PAETH, SPNG_FILTER_CHOICE_ALL};
  for (const Layout& layout : layouts) {
    for (const Size size : sizes) {
      for (const int filter : filters) {
        const Bytes png = encode_layout(layout, size.width, size.height, filter);
        const Bytes expected = canonical_rgba8(png);
        // Stops here if the reference failed to decode, before its empty result is compared with
        // anything.
        ASSERT_EQ(expected.size(), std::size_t{size.width} * size.height * 4) << name_of(layout);
        // One image data chunk, read in place, and many, gathered first.
        for (const Bytes& file : {png, split_image_data(png, 5)}) {
          // Splitting adds chunk headers, so the file size is enough to tell the two variants
          // apart in the trace.
          SCOPED_TRACE(name_of(layout) + ", " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + ", filters " + std::to_string(filter) +
                       (file.size() == png.size() ? "" : ", split"));
          // The direct route is checked by itself as well as through decode_rgba8, whose result
          // alone would not tell which route made the pixels.
          EXPECT_EQ(direct_rgba8(file), expected);
          auto direct = decode_rgba8(file);
          ASSERT_TRUE(direct) << to_string(direct.error());
          EXPECT_EQ(Bytes(direct->pixels.data(), direct->pixels.data() + direct->pixels.size()), expected);
          // The flag is expected to follow from the layout, not from the alpha values met: colour
          // types 4 and 6 count as not opaque whatever their pixels hold.
          EXPECT_EQ(direct->opaque,
                    (layout.color == 0 || layout.color == 2 || layout.color == 3) && !layout.trns);
        }
      }
    }
  }
}

TEST(PngDirect, EverySixteenBitValueRoundsAsTheConversionDoes) {
  constexpr std::uint32_t kSide = 256;
  Bytes rows;
  // 256 x 256 pixels hold each 16-bit grey value once, high byte first as PNG stores it: 0x1234
  // becomes 0x12, 0x34.
  for (std::uint32_t v = 0; v < kSide * kSide; ++v)
    rows.insert(rows.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  const Bytes png = testing::encode_png({kSide, kSide, 16, 0, 0, 0, 0}, rows);
  EXPECT_EQ(direct_rgba8(png), canonical_rgba8(png));
}

// A PNG of `raw` (each row its filter byte, then its samples) as the image data, compressed by zlib.
Bytes zlib_stream(const Bytes& raw) {
  // compressBound gives the worst case, so the output fits. The size goes in as capacity and comes
  // back as the length used, hence the resize below.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return packed;
}

// Writes the 13 header bytes by hand, numbers high byte first, and takes the stream as it is, so a
// test can wrap image data that an encoder would not produce.
Bytes png_of_stream(const spng_ihdr& ihdr, const Bytes& stream) {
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
                        ihdr.interlace_method};
  return assemble({{"IHDR", header}, {"IDAT", stream}, {"IEND", {}}});
}

// The edited list is framed anew, so this suits changes to content and order. Cases that need a
// wrong CRC flip a byte in the finished file instead.
Bytes with_chunks(const Bytes& png, const std::function<void(std::vector<Chunk>&)>& change) {
  std::vector<Chunk> chunks = chunks_of(png);
  change(chunks);
  return assemble(chunks);
}

// Both routes hold the image data to one rule, and give the same verdict, text and pixels whichever
// of them decides.
TEST(PngDirect, ImageDataFollowsOneRuleOnBothRoutes) {
  constexpr std::uint32_t kWidth = 6;
  constexpr std::uint32_t kHeight = 4;
  // Signed, as it is used in iterator arithmetic. A row is 18 bytes, 19 with its filter byte.
  constexpr std::ptrdiff_t kRow = std::ptrdiff_t{kWidth} * 3;
  const Bytes rows = photo_rows(kWidth, kHeight, 2, 8);
  Bytes raw;  // the rows unfiltered, each behind filter byte 0
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rows.begin() + kRow * y, rows.begin() + kRow * (y + 1));
  }
  const Bytes stream = zlib_stream(raw);
  // Works on a copy, so the cases don't affect one another.
  const auto changed_stream = [&](const std::function<void(Bytes&)>& change) {
    Bytes s = stream;
    change(s);
    return s;
  };
  Bytes interlaced_raw;  // the passes of a 6 x 4 picture that hold pixels: their rows and widths
  // Six of the seven Adam7 passes: the third starts at row 4, which a height of 4 doesn't have.
  // The others hold 1 + 1 + 1 + 3 + 6 + 12 = 24 pixels, the whole picture.
  for (const auto& [pass_rows, pass_width] : {std::pair{1, 1}, {1, 1}, {1, 1}, {1, 3}, {2, 3}, {2, 6}}) {
    for (int y = 0; y < pass_rows; ++y) {
      interlaced_raw.push_back(0);
      // Samples are borrowed from the first row, past its filter byte. Only their number matters,
      // because the one case using them expects an error.
      interlaced_raw.insert(interlaced_raw.end(), raw.begin() + 1,
                            raw.begin() + 1 + std::ptrdiff_t{3} * pass_width);
    }
  }
  const spng_ihdr ihdr{kWidth, kHeight, 8, 2, 0, 0, 0};
  const spng_ihdr interlaced{kWidth, kHeight, 8, 2, 0, 0, 1};
  const Bytes png = png_of_stream(ihdr, stream);
  const Bytes picture = canonical_rgba8(png);
  ASSERT_FALSE(picture.empty());

  // Shown means both routes give the intact picture, Damaged a FormatError, and EndsEarly an Io
  // error because the file stops before its image data is complete.
  enum class Verdict { Shown, Damaged, EndsEarly };
  struct Case {
    const char* name;
    Bytes file;
    Verdict verdict;
  };
  const Case cases[] = {
      {"intact", png, Verdict::Shown},
      {"bytes after the zlib stream", png_of_stream(ihdr, changed_stream([](Bytes& s) { s.push_back(0); })),
       Verdict::Shown},
      {"a stream one row long",
       [&] {
         Bytes r = raw;
         // Copies from raw rather than from r itself, as the insertion may move r's storage.
         r.insert(r.end(), raw.begin(), raw.begin() + kRow + 1);
         return png_of_stream(ihdr, zlib_stream(r));
       }(),
       Verdict::Shown},
      {"a further IDAT after the stream's end",
       with_chunks(png,
                   [](auto& c) {
                     // Inserts before IEND, the last chunk. The zlib stream is already complete by
                     // then, so these bytes must not change the outcome.
                     c.insert(c.end() - 1, Chunk{"IDAT", {1, 2, 3}});
                   }),
       Verdict::Shown},
      {"IDAT chunks after another chunk",
       with_chunks(png,
                   [](auto& c) {
                     c.insert(c.end() - 1, Chunk{"tEXt", {'k', 0, 'v'}});
                     c.insert(c.end() - 1, Chunk{"IDAT", {1, 2, 3}});
                   }),
       Verdict::Shown},
      {"no IEND", Bytes(png.begin(), png.end() - 12), Verdict::Shown},
      {"cut inside IEND", Bytes(png.begin(), png.end() - 5), Verdict::Shown},
      {"a damaged text chunk after the image data",
       [&] {
         Bytes b = testing::insert_png_chunk(png, "IEND", testing::png_chunk("tEXt", Bytes{'k', 0, 'v'}));
         // IEND takes the last 12 bytes, so the thirteenth from the end is the final CRC byte of
         // the text chunk before it.
         b[b.size() - 13] ^= 1;
         return b;
       }(),
       Verdict::Shown},
      {"a stream one byte short", png_of_stream(ihdr, zlib_stream(Bytes(raw.begin(), raw.end() - 1))),
       Verdict::Damaged},
      {"an unknown filter type",
       [&] {
         Bytes r = raw;
         // Offset 38 is the filter byte of the third row. PNG defines types 0 to 4, and the stream
         // is compressed afterwards, so the filter type is its only fault.
         r[static_cast<std::size_t>(kRow + 1) * 2] = 5;
         return png_of_stream(ihdr, zlib_stream(r));
       }(),
       Verdict::Damaged},
      {"no Adler-32", png_of_stream(ihdr, changed_stream([](Bytes& s) { s.resize(s.size() - 4); })),
       Verdict::Damaged},
      {"a wrong Adler-32", png_of_stream(ihdr, changed_stream([](Bytes& s) { s.back() ^= 1; })),
       Verdict::Damaged},
      {"a stream that does not end",
       png_of_stream(ihdr, changed_stream([](Bytes& s) { s.resize(s.size() - 6); })), Verdict::Damaged},
      {"an interlaced stream without its Adler-32",
       png_of_stream(interlaced,
                     [&] {
                       Bytes s = zlib_stream(interlaced_raw);
                       // The last four bytes of a zlib stream are its Adler-32; the pixel data
                       // before them stays complete.
                       s.resize(s.size() - 4);
                       return s;
                     }()),
       Verdict::Damaged},
      {"no image data", with_chunks(png, [](auto& c) { c.erase(c.begin() + 1); }), Verdict::Damaged},
      {"a damaged image data CRC",
       [&] {
         Bytes b = png;
         // Skips the signature (8), the IHDR chunk (25) and the next chunk's length and type (8),
         // then goes 4 bytes into its data. The stored CRC stays as it was and no longer matches.
         b[8 + 25 + 8 + 4] ^= 1;  // a byte inside the chunk after IHDR
         return b;
       }(),
       Verdict::Damaged},
      {"cut inside the image data", Bytes(png.begin(), png.begin() + 8 + 25 + 8 + 10), Verdict::EndsEarly},
      {"a stream cut short at the end of the file",
       with_chunks(png_of_stream(ihdr, changed_stream([](Bytes& s) { s.resize(s.size() - 4); })),
                   [](auto& c) { c.pop_back(); }),
       Verdict::EndsEarly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = decode(c.file);
    auto direct = decode_rgba8(c.file);
    // Must hold before the branch below, which reads both errors or both pictures on the strength
    // of checking stored alone.
    ASSERT_EQ(stored.has_value(), direct.has_value());
    ASSERT_EQ(stored.has_value(), c.verdict == Verdict::Shown) << (stored ? "" : to_string(stored.error()));
    if (!stored) {
      EXPECT_EQ(to_string(direct.error()), to_string(stored.error()));
      EXPECT_EQ(stored.error().kind,
                c.verdict == Verdict::EndsEarly ? ErrorKind::Io : ErrorKind::FormatError);
      continue;
    }
    const Rgba8Image converted = to_rgba8(std::move(*stored));
    const Bytes pixels(direct->pixels.data(), direct->pixels.data() + direct->pixels.size());
    EXPECT_EQ(pixels, Bytes(converted.pixels.data(), converted.pixels.data() + converted.pixels.size()));
    // Comparing with the intact picture as well catches the case where both routes agree on the
    // same wrong pixels.
    EXPECT_EQ(pixels, picture);
  }
}

}  // namespace
}  // namespace vistrel::imaging
