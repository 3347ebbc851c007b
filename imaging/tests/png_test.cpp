/*
 * Builds small PNG files from known samples and checks what the decoder makes of them: colour
 * type, samples, RGBA8 pixels, or the error's kind and text. make_samples gives the values,
 * pack_rows lays them out as PNG rows and testing::encode_png makes the file, while
 * expected_samples works out the right answer from the same values without the decoder. Other
 * tests cut, flip or insert bytes in such a file. Where decode_rgba8 is tested, decode followed by
 * to_rgba8 is usually the reference. The tests share no changing state.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vistrel/imaging.hpp>

#include "decoder_test_support.hpp"
#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;

constexpr std::uint32_t kWidth = 5;  // odd, so packed rows end inside a byte
// Differs from the width, so that a swap of the two shows.
constexpr std::uint32_t kHeight = 3;

// Samples per pixel as the file stores them, so an indexed pixel counts one, its index, and not
// three colours. Truecolour with alpha falls to the default.
int channels_of(std::uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
      return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    default:
      return 4;
  }
}

// The picture as the file stores it: one value per sample, each within the bit depth, varied enough
// that a swapped channel, row or byte shows.
std::vector<std::uint16_t> make_samples(const spng_ihdr& ihdr) {
  const int channels = channels_of(ihdr.color_type);
  const std::uint32_t max = (1U << ihdr.bit_depth) - 1;
  std::vector<std::uint16_t> values;
  for (std::uint32_t i = 0; i < kWidth * kHeight * static_cast<std::uint32_t>(channels); ++i) {
    // The unsigned product wraps, which is well defined. The shift drops its lowest bits, which
    // repeat in step with i: without it, 1-bit samples would just alternate between 0 and 1.
    const std::uint32_t mixed = (i * 2654435761U) >> 7;
    // Palette indices count upwards instead, so that the low ones, which have their own tRNS
    // alpha, all occur: with 2 bits they run 0, 1, 2, 3, 0 and so on.
    values.push_back(static_cast<std::uint16_t>(
        ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? i % (max + 1) : mixed % (max + 1)));
  }
  return values;
}

// Gives the rows without filter bytes. The size is kWidth by kHeight whatever the header says;
// only the colour type and the bit depth are taken from it.
Bytes pack_rows(const spng_ihdr& ihdr, const std::vector<std::uint16_t>& values) {
  const int channels = channels_of(ihdr.color_type);
  const std::size_t per_row = kWidth * static_cast<std::size_t>(channels);
  Bytes rows;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    const std::uint16_t* row = values.data() + y * per_row;
    if (ihdr.bit_depth == 16) {
      for (std::size_t i = 0; i < per_row; ++i) {
        // PNG stores 16-bit samples with the high byte first.
        rows.push_back(static_cast<std::uint8_t>(row[i] >> 8));
        rows.push_back(static_cast<std::uint8_t>(row[i]));
      }
    } else {
      const std::size_t start = rows.size();
      // Each row starts on a new byte, so its size is rounded up: five 2-bit samples are 10 bits
      // and take 2 bytes. The zeros matter, because the samples are ORed in and the unused bits at
      // the end must stay clear.
      rows.resize(start + (per_row * ihdr.bit_depth + 7) / 8, 0);
      for (std::size_t i = 0; i < per_row; ++i) {
        const std::size_t bit = i * ihdr.bit_depth;
        // The first sample takes the highest bits. With 2 bits, sample 1 starts at bit 2 and is
        // shifted by 4, and sample 4 starts the second byte with a shift of 6. A value beyond the
        // bit depth would spill into its neighbour.
        rows[start + bit / 8] |= static_cast<std::uint8_t>(row[i] << (8 - ihdr.bit_depth - bit % 8));
      }
    }
  }
  return rows;
}

spng_plte make_palette(std::uint8_t bit_depth) {
  spng_plte plte{};
  // The test below builds a palette for every case, 16-bit ones too. The cap at 8 keeps the count
  // within the 256 entries the struct has room for.
  plte.n_entries = 1U << std::min<int>(bit_depth, 8);
  for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
    // Red, green and blue differ in nearly every entry, so swapped channels show. The blue value
    // wraps at 256: entry 40 is 40, 215, 24.
    plte.entries[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7), 0};
  }
  return plte;
}

struct Case {
  std::uint8_t color_type;
  std::uint8_t bit_depth;
  bool trns;
  // The type decode must report. Grey below 8 bits becomes 8-bit, a palette becomes RGB, and a
  // tRNS chunk adds an alpha channel.
  ColorType stored;
};

std::string name_of(const Case& c, bool interlaced) {
  return "colour type " + std::to_string(c.color_type) + ", " + std::to_string(c.bit_depth) + " bits" +
         (c.trns ? ", tRNS" : "") + (interlaced ? ", interlaced" : "");
}

// What the decoder must give in the stored colour type, worked out from the file's samples.
Bytes expected_samples(const Case& c, const std::vector<std::uint16_t>& values, const spng_plte& plte,
                       const spng_trns& trns) {
  const int channels = channels_of(c.color_type);
  const std::uint32_t max = (1U << c.bit_depth) - 1;
  Bytes out;
  // Appends one sample in the width of the stored colour type. Samples below 8 bits are stretched
  // to 0 to 255: a 4-bit 7 gives 7 * 255 / 15 = 119. The division is exact, as 1, 3 and 15 all
  // divide 255.
  const auto put = [&](std::uint32_t v) {
    if (bytes_per_sample(c.stored) == 2) {
      const auto s = static_cast<std::uint16_t>(v);
      // Decoded 16-bit samples are in the machine's byte order, unlike the file's, so on a
      // little-endian machine 0x1234 becomes 34 12.
      const auto* b = reinterpret_cast<const std::uint8_t*>(&s);  // native byte order
      out.insert(out.end(), b, b + 2);
    } else {
      out.push_back(static_cast<std::uint8_t>(c.bit_depth >= 8 ? v : v * 255 / max));
    }
  };
  // Full alpha on the file's scale, because put still stretches it: with 2 bits it is 3, and 3 *
  // 255 / 3 gives 255.
  const std::uint32_t opaque = c.bit_depth == 16 ? 65535 : (c.bit_depth >= 8 ? 255 : max);
  for (std::uint32_t p = 0; p < kWidth * kHeight; ++p) {
    const std::uint16_t* s = values.data() + p * static_cast<std::uint32_t>(channels);
    switch (c.color_type) {
      case SPNG_COLOR_TYPE_INDEXED: {
        // Palette colours have 8 bits whatever the depth of the index, so they go round put.
        const auto& e = plte.entries[s[0]];
        out.insert(out.end(), {e.red, e.green, e.blue});
        // The alpha list may be shorter than the palette, and the entries behind it are opaque:
        // with three alphas, index 3 gets 255.
        if (c.trns) out.push_back(s[0] < trns.n_type3_entries ? trns.type3_alpha[s[0]] : 255);
        break;
      }
      case SPNG_COLOR_TYPE_GRAYSCALE:
        put(s[0]);
        // The key is compared with the file's own sample, before any stretching. The grey value
        // itself is kept even where the pixel turns clear.
        if (c.trns) put(s[0] == trns.gray ? 0 : opaque);
        break;
      case SPNG_COLOR_TYPE_TRUECOLOR:
        put(s[0]);
        put(s[1]);
        put(s[2]);
        // A pixel is clear only when all three channels match the key.
        if (c.trns) put(s[0] == trns.red && s[1] == trns.green && s[2] == trns.blue ? 0 : opaque);
        break;
      // Grey with alpha and truecolour with alpha hold their alpha as the last sample, so all
      // samples are passed on in order.
      default:
        for (int i = 0; i < channels; ++i)
          put(s[i]);
    }
  }
  return out;
}

TEST(PngDecode, EveryColourTypeAndDepthGivesItsStoredSamples) {
  const Case cases[] = {
      {SPNG_COLOR_TYPE_GRAYSCALE, 1, false, ColorType::L8},
      {SPNG_COLOR_TYPE_GRAYSCALE, 2, false, ColorType::L8},
      {SPNG_COLOR_TYPE_GRAYSCALE, 4, false, ColorType::L8},
      {SPNG_COLOR_TYPE_GRAYSCALE, 8, false, ColorType::L8},
      {SPNG_COLOR_TYPE_GRAYSCALE, 16, false, ColorType::L16},
      {SPNG_COLOR_TYPE_GRAYSCALE, 2, true, ColorType::La8},
      {SPNG_COLOR_TYPE_GRAYSCALE, 8, true, ColorType::La8},
      {SPNG_COLOR_TYPE_GRAYSCALE, 16, true, ColorType::La16},
      {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, false, ColorType::La8},
      {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, false, ColorType::La16},
      {SPNG_COLOR_TYPE_TRUECOLOR, 8, false, ColorType::Rgb8},
      {SPNG_COLOR_TYPE_TRUECOLOR, 16, false, ColorType::Rgb16},
      {SPNG_COLOR_TYPE_TRUECOLOR, 8, true, ColorType::Rgba8},
      {SPNG_COLOR_TYPE_TRUECOLOR, 16, true, ColorType::Rgba16},
      {SPNG_COLOR_TYPE_INDEXED, 1, false, ColorType::Rgb8},
      {SPNG_COLOR_TYPE_INDEXED, 2, false, ColorType::Rgb8},
      {SPNG_COLOR_TYPE_INDEXED, 4, true, ColorType::Rgba8},
      {SPNG_COLOR_TYPE_INDEXED, 8, false, ColorType::Rgb8},
      {SPNG_COLOR_TYPE_INDEXED, 8, true, ColorType::Rgba8},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, ColorType::Rgba8},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, false, ColorType::Rgba16},
  };
  for (const Case& c : cases) {
    const spng_plte plte = make_palette(c.bit_depth);
    // Interlacing changes only the order of the pixels inside the file, so both rounds expect the
    // same samples.
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(name_of(c, interlaced));
      const spng_ihdr ihdr{
          kWidth, kHeight, c.bit_depth, c.color_type, 0, 0, interlaced ? std::uint8_t{1} : std::uint8_t{0}};
      const auto values = make_samples(ihdr);
      // The transparent key is a value that occurs in the picture, so that some pixels turn transparent.
      spng_trns trns{};
      trns.gray = values[1];
      // Values 3 to 5 are the second pixel's red, green and blue, so the key matches at least that
      // pixel.
      if (c.color_type == SPNG_COLOR_TYPE_TRUECOLOR) {
        trns.red = values[3];
        trns.green = values[4];
        trns.blue = values[5];
      }
      // Clear, partly clear and nearly opaque, for indices 0 to 2. The cases with a palette and
      // tRNS also use higher indices, which the file gives no alpha.
      trns.n_type3_entries = 3;
      trns.type3_alpha[0] = 0;
      trns.type3_alpha[1] = 77;
      trns.type3_alpha[2] = 200;
      const Bytes png = testing::encode_png(ihdr, pack_rows(ihdr, values),
                                            c.color_type == SPNG_COLOR_TYPE_INDEXED ? &plte : nullptr,
                                            c.trns ? &trns : nullptr);

      auto decoded = decode(png);
      ASSERT_TRUE(decoded) << to_string(decoded.error());
      EXPECT_EQ(decoded->width, kWidth);
      EXPECT_EQ(decoded->height, kHeight);
      // Stops the test on a mismatch, since the byte comparison below means nothing for another
      // layout.
      ASSERT_EQ(decoded->color, c.stored);
      const Bytes expected = expected_samples(c, values, plte, trns);
      // Copied out before decoded is moved into to_rgba8 further down; after that its samples can
      // no longer be relied on.
      const Bytes actual(decoded->samples.data(), decoded->samples.data() + decoded->samples.size());
      EXPECT_EQ(actual, expected);

      // The direct route and the conversion of the stored samples give the same pixels.
      const Rgba8Image converted = to_rgba8(std::move(*decoded));
      auto direct = decode_rgba8(png);
      ASSERT_TRUE(direct) << to_string(direct.error());
      // 5 x 3 x 4 = 60 bytes. Asserted first, because memcmp would read past the end of a shorter
      // buffer.
      ASSERT_EQ(direct->pixels.size(), std::size_t{kWidth} * kHeight * 4);
      EXPECT_EQ(std::memcmp(direct->pixels.data(), converted.pixels.data(), converted.pixels.size()), 0);
      EXPECT_EQ(direct->opaque, converted.opaque);
      // The flag follows the stored type, not the pixels: a type with alpha is not flagged even if
      // every alpha were 255.
      EXPECT_EQ(direct->opaque, !has_alpha(c.stored));
    }
  }
}

// The plain picture most damage tests start from. They count offsets from its end, which holds the
// image data, its 4-byte CRC and the 12 bytes of IEND, so a chunk written between these would move
// their targets.
Bytes small_rgb_png() {
  const spng_ihdr ihdr{kWidth, kHeight, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  return testing::encode_png(ihdr, pack_rows(ihdr, make_samples(ihdr)));
}

TEST(PngDecode, AnimatedPngGivesItsDefaultImage) {
  const Bytes png = small_rgb_png();
  const std::uint8_t actl[8] = {0, 0, 0, 2, 0, 0, 0, 0};  // two frames, loop forever
  // The sequence number comes first, then width and height as 4-byte numbers, whose low bytes are
  // at 7 and 11. The frame has the picture's full size and the remaining fields are zero.
  const std::uint8_t fctl[26] = {0, 0, 0, 0, 0, 0, 0, kWidth, 0, 0, 0, kHeight};
  std::uint8_t fdat[12] = {0, 0, 0, 1, 0x78, 0x01, 0x03, 0, 0, 0, 0, 1};  // sequence number and junk
  Bytes apng = testing::insert_png_chunk(png, "IDAT", testing::png_chunk("acTL", actl));
  // Goes in right before IDAT and so behind acTL. The fdAT chunk then lands after the image data,
  // where its junk would spoil the result if it were read as pixels.
  apng = testing::insert_png_chunk(apng, "IDAT", testing::png_chunk("fcTL", fctl));
  apng = testing::insert_png_chunk(apng, "IEND", testing::png_chunk("fdAT", fdat));

  const auto still = decode(png);
  const auto animated = decode(apng);
  ASSERT_TRUE(still);
  ASSERT_TRUE(animated) << to_string(animated.error());
  ASSERT_EQ(animated->samples.size(), still->samples.size());
  EXPECT_EQ(std::memcmp(animated->samples.data(), still->samples.data(), still->samples.size()), 0);
}

TEST(PngDecode, DamagedFilesGiveADamagedDataText) {
  const Bytes png = small_rgb_png();

  // Removes the 12 bytes of IEND, the 4 of the image data's CRC and the last 4 of the data itself.
  Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() - 20));
  auto result = decode(truncated);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
  EXPECT_EQ(to_string(result.error()), "unexpected end of data");

  // The signature, the length and the type take 16 bytes, so only 4 of the 13 header bytes are
  // left.
  Bytes header_only(png.begin(), png.begin() + 20);  // ends inside IHDR
  result = decode(header_only);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);

  Bytes bad_crc = png;
  // 8 bytes of signature, 8 of length and type and 13 of data put the CRC at 29. The header's
  // fields stay as they were, so only the CRC check can object.
  bad_crc[8 + 8 + 13] ^= 0xFF;  // IHDR's CRC
  result = decode(bad_crc);
  ASSERT_FALSE(result);
  EXPECT_EQ(to_string(result.error()), "Format error decoding Png: CRC mismatch");

  // A damaged CRC of the image data is an error too, never a picture.
  Bytes bad_idat_crc = png;
  bad_idat_crc[png.size() - 12 - 1] ^= 0xFF;  // the last byte before IEND: IDAT's CRC
  result = decode(bad_idat_crc);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::FormatError);
}

TEST(PngDecode, FileEndingRightAfterTheImageDataIsShown) {
  const Bytes png = small_rgb_png();
  // An IEND chunk has no data and is exactly 12 bytes. The image data and its CRC are still whole
  // here, unlike in the truncated file above, and that makes it a picture and not an error.
  const Bytes without_end(png.begin(), png.end() - 12);  // IEND dropped
  const auto whole = decode(png);
  const auto cut = decode(without_end);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(cut) << to_string(cut.error());
  EXPECT_EQ(std::memcmp(cut->samples.data(), whole->samples.data(), whole->samples.size()), 0);
}

TEST(PngDecode, DamagedMetadataChunkIsDroppedAndThePictureShown) {
  const Bytes png = small_rgb_png();
  const std::uint8_t text[] = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  Bytes chunk = testing::png_chunk("tEXt", text);
  // Only the CRC is wrong. The lower-case first letter of tEXt marks a chunk a decoder may do
  // without, whereas the same damage in IHDR or IDAT is an error.
  chunk.back() ^= 0xFF;  // its CRC
  const auto result = decode(testing::insert_png_chunk(png, "IDAT", chunk));
  ASSERT_TRUE(result) << to_string(result.error());
  const auto plain = decode(png);
  EXPECT_EQ(std::memcmp(result->samples.data(), plain->samples.data(), plain->samples.size()), 0);
}

// Every 16-bit value, so that the rounding to 8 bits of whichever route decode_rgba8 takes is checked
// against to_rgba8's for all of them; grey, grey with alpha and colour take different paths.
TEST(PngDecode, SixteenBitSamplesRoundAsTheConversionDoes) {
  for (const std::uint8_t color_type : {SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                        SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}) {
    SCOPED_TRACE("colour type " + std::to_string(color_type));
    // 256 x 256 is 65536 pixels, one for each 16-bit value. The rows are built by hand below
    // because pack_rows knows only the small size.
    const spng_ihdr ihdr{256, 256, 16, color_type, 0, 0, 0};
    const auto channels = static_cast<std::size_t>(channels_of(color_type));
    Bytes rows;
    for (std::uint32_t v = 0; v < 65536; ++v) {
      for (std::size_t c = 0; c < channels; ++c) {
        // The shift wraps at 16 bits, so each channel still runs through every value: pixel 65535
        // has 65535 in channel 0 and 4098 in channel 1.
        const std::uint32_t sample = (v + c * 4099) & 0xFFFF;  // each channel its own value
        rows.insert(rows.end(), {static_cast<std::uint8_t>(sample >> 8), static_cast<std::uint8_t>(sample)});
      }
    }
    const Bytes png = testing::encode_png(ihdr, rows);
    auto stored = decode(png);
    ASSERT_TRUE(stored) << to_string(stored.error());
    const Rgba8Image converted = to_rgba8(std::move(*stored));
    const auto direct = decode_rgba8(png);
    ASSERT_TRUE(direct) << to_string(direct.error());
    ASSERT_EQ(direct->pixels.size(), converted.pixels.size());
    EXPECT_EQ(std::memcmp(direct->pixels.data(), converted.pixels.data(), converted.pixels.size()), 0);
  }
}

// decode_rgba8 may take another route than decode for some colour types; whatever the damage, both give
// the same verdict, and the same text or pixels.
TEST(PngDecode, DamagedFilesGiveTheSameVerdictOnEveryRoute) {
  // Functions and not finished files, because each damage is applied to four pictures of different
  // sizes. Their offsets count from the end, where the layout is the same for all.
  const auto damages = std::vector<std::pair<std::string, std::function<Bytes(const Bytes&)>>>{
      {"intact", [](const Bytes& png) { return png; }},
      {"cut inside the image data",
       [](const Bytes& png) {
         return Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
       }},
      {"no IEND", [](const Bytes& png) { return Bytes(png.begin(), png.end() - 12); }},
      {"cut inside IEND", [](const Bytes& png) { return Bytes(png.begin(), png.end() - 5); }},
      {"image data CRC",
       [](const Bytes& png) {
         Bytes b = png;
         // The 13th byte from the end is the last one before IEND, so it belongs to the image
         // data's CRC.
         b[b.size() - 13] ^= 0xFF;
         return b;
       }},
      {"image data byte",
       [](const Bytes& png) {
         Bytes b = png;
         // Behind this byte come 3 more of data, 4 of CRC and 12 of IEND, so it is the first byte
         // of the Adler-32. The chunk's CRC no longer matches either.
         b[b.size() - 20] ^= 0x55;
         return b;
       }},
      {"damaged text chunk",
       [](const Bytes& png) {
         const std::uint8_t text[] = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
         Bytes chunk = testing::png_chunk("tEXt", text);
         chunk.back() ^= 0xFF;
         return testing::insert_png_chunk(png, "IDAT", chunk);
       }},
      {"damaged text chunk after the image",
       [](const Bytes& png) {
         const std::uint8_t text[] = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
         Bytes chunk = testing::png_chunk("tEXt", text);
         chunk.back() ^= 0xFF;
         return testing::insert_png_chunk(png, "IEND", chunk);
       }},
      {"second image data stream after the first",
       [](const Bytes& png) {
         const std::uint8_t junk[] = {0x78, 0x01, 0x03, 0, 0, 0, 0, 1};
         // The chunk has its own right CRC and follows a stream that is already complete, so only
         // its being there is odd.
         return testing::insert_png_chunk(png, "IEND", testing::png_chunk("IDAT", junk));
       }},
  };
  for (const auto& [color_type, depth] : {std::pair{SPNG_COLOR_TYPE_TRUECOLOR, 16},
                                          {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8},
                                          {SPNG_COLOR_TYPE_GRAYSCALE, 16},
                                          {SPNG_COLOR_TYPE_TRUECOLOR, 8}}) {
    const spng_ihdr ihdr{
        kWidth, kHeight, static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(color_type), 0, 0, 0};
    const Bytes png = testing::encode_png(ihdr, pack_rows(ihdr, make_samples(ihdr)));
    for (const auto& [name, damage] : damages) {
      SCOPED_TRACE(name + ", colour type " + std::to_string(color_type) + ", " + std::to_string(depth) +
                   " bits");
      const Bytes file = damage(png);
      auto stored = decode(file);
      const auto direct = decode_rgba8(file);
      // Asserted, so that below either both results hold an error or both hold a picture. Which of
      // the two a damage should give is not checked here, only that the routes agree.
      ASSERT_EQ(direct.has_value(), stored.has_value());
      if (!stored) {
        EXPECT_EQ(to_string(direct.error()), to_string(stored.error()));
        continue;
      }
      const Rgba8Image converted = to_rgba8(std::move(*stored));
      ASSERT_EQ(direct->pixels.size(), converted.pixels.size());
      EXPECT_EQ(std::memcmp(direct->pixels.data(), converted.pixels.data(), converted.pixels.size()), 0);
    }
  }
}

// A zTXt chunk whose text inflates to `size` zero bytes, deflated in pieces so that the text itself is
// never held.
Bytes ztxt_bomb(std::size_t size) {
  // The keyword "bomb", its closing NUL and compression method 0, which is deflate; the compressed
  // text follows.
  Bytes data = {'b', 'o', 'm', 'b', 0, 0};
  // The zeroed struct leaves the allocator fields null, which tells zlib to use its own.
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  const Bytes zeros(std::size_t{1} << 20);
  Bytes out(std::size_t{1} << 16);
  for (std::size_t fed = 0; fed < size;) {
    const std::size_t piece = std::min(zeros.size(), size - fed);
    fed += piece;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(piece);
    // Only the last piece finishes the stream, so size must be above zero: otherwise the loop
    // would not run and the stream would have no end.
    const int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room. Only then is the piece used up and the next one can be set.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      data.insert(data.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return testing::png_chunk("zTXt", data);
}

TEST(PngDecode, MetadataChunksBeyondTheLibrarysLimitsDoNotStopThePicture) {
  const Bytes png = small_rgb_png();
  const auto plain = decode(png);
  ASSERT_TRUE(plain);
  Bytes texts;
  for (int i = 0; i < 1001; ++i) {
    // The NUL between keyword and text is added as a string of its own, as one inside a literal
    // would end the literal there.
    const std::string text = "Comment" + std::string(1, '\0') + "note " + std::to_string(i);
    const Bytes chunk =
        testing::png_chunk("tEXt", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    texts.insert(texts.end(), chunk.begin(), chunk.end());
  }
  const std::uint8_t bad_keyword[] = {0, 'x'};  // a text chunk with an empty keyword is malformed
  struct WithMetadata {
    const char* name;
    Bytes file;
  };
  const WithMetadata cases[] = {
      {"1001 text chunks before the image", testing::insert_png_chunk(png, "IDAT", texts)},
      {"1001 text chunks after the image", testing::insert_png_chunk(png, "IEND", texts)},
      {"a text that inflates past the cache limit",
       testing::insert_png_chunk(png, "IDAT", ztxt_bomb(std::size_t{80} << 20))},
      {"a malformed text chunk",
       testing::insert_png_chunk(png, "IDAT", testing::png_chunk("tEXt", bad_keyword))},
  };
  for (const WithMetadata& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_rgba8_route_matches_conversion(c.file);
    const auto result = decode(c.file);
    ASSERT_TRUE(result);
    // The call above shows that the two routes agree; this shows that they agree on the right
    // picture.
    EXPECT_EQ(std::memcmp(result->samples.data(), plain->samples.data(), plain->samples.size()), 0);
  }
}

TEST(PngDecode, TextBombIsNeverInflated) {
  // Inflating the whole 512 MiB text would need that much memory; the picture is decoded from the chunks
  // it needs alone, so the text is never read.
  const Bytes file = testing::insert_png_chunk(small_rgb_png(), "IDAT", ztxt_bomb(std::size_t{512} << 20));
  // The file is built before the call, so its making does not count towards the cap. 300 MiB is
  // well below the 512 MiB the text would take, so a status of 0 means the picture was decoded
  // without it.
  const int status =
      testing::exit_status_with_capped_memory([&] { return decode(file) ? 0 : 1; }, 300U << 20);
  EXPECT_EQ(status, 0);
}

TEST(PngDecode, HugeHeaderIsRefusedBeforeAnyPixelExists) {
  // 100000 x 100000 16-bit RGBA would be 80 GB; the file is a few dozen bytes.
  const std::uint8_t ihdr[13] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 16, 6, 0, 0, 0};
  // The file ends right after its header, 33 bytes in all. A decoder that went on to look for
  // image data would report an unexpected end, so the memory text shows that the size is checked
  // first.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const Bytes chunk = testing::png_chunk("IHDR", ihdr);
  png.insert(png.end(), chunk.begin(), chunk.end());
  const auto stored = decode(png);
  ASSERT_FALSE(stored);
  EXPECT_EQ(to_string(stored.error()), "Memory limit exceeded");
  const auto rgba = decode_rgba8(png);
  ASSERT_FALSE(rgba);
  EXPECT_EQ(to_string(rgba.error()), "Memory limit exceeded");
}

}  // namespace
}  // namespace vistrel::imaging
