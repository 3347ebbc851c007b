/*
 * Checks the QOI decoder against files made by the qoi.h reference encoder and against streams
 * written out byte by byte. Generated pixels are encoded and decoded again to prove an exact round
 * trip, and the same files are then shortened or damaged to reach the error paths. The handmade
 * streams cover what the encoder would not produce, such as alpha in a three-channel file or
 * dimensions far larger than the data.
 */
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <qoi.h>

#include "decoder_test_support.hpp"

namespace vistrel::imaging {
namespace {

using detail::decode_qoi;
using detail::Target;

// The pixels must hold width * height * channels bytes, since the encoder gets only a pointer and
// trusts the description.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t channels) {
  const qoi_desc desc{width, height, channels, QOI_SRGB};
  int size = 0;
  void* encoded = qoi_encode(pixels.data(), &desc, &size);
  // A fatal ASSERT cannot be used in a function that returns a value. After a null result the code
  // carries on with size still 0, which gives an empty file.
  EXPECT_NE(encoded, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(encoded);
  std::vector<std::uint8_t> file(bytes, bytes + size);
  // The encoder allocates its result with malloc, so it is released with free once the bytes have
  // been copied.
  std::free(encoded);  // NOLINT(cppcoreguidelines-no-malloc)
  return file;
}

// Varied pixels, so that the encoder uses runs, index, difference and full-colour chunks.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The left third of each row is one constant colour, which gives the encoder its runs; at
      // width 19 that is x from 0 to 5.
      const bool run = x < width / 3;
      // The cast wraps modulo 256, so neighbouring pixels can jump: x = 10, y = 0 gives 370,
      // stored as 114.
      pixels.push_back(static_cast<std::uint8_t>(run ? 10 : x * 37 + y));
      pixels.push_back(static_cast<std::uint8_t>(run ? 20 : x + y * 5));
      pixels.push_back(static_cast<std::uint8_t>(run ? 30 : (x * y) ^ 0x5A));
      if (channels == 4) pixels.push_back(static_cast<std::uint8_t>(run ? 255 : 40 + x * 11));
    }
  }
  return pixels;
}

TEST(QoiDecoder, DecodesBothChannelCountsExactly) {
  for (const std::uint8_t channels : {std::uint8_t{3}, std::uint8_t{4}}) {
    const auto pixels = pattern(19, 7, channels);
    for (const Target target : {Target::Stored, Target::Rgba8}) {
      auto image = decode_qoi(encode(pixels, 19, 7, channels), target);
      ASSERT_TRUE(image.has_value()) << to_string(image.error());
      EXPECT_EQ(image->width, 19U);
      EXPECT_EQ(image->height, 7U);
      if (target == Target::Stored) {
        EXPECT_EQ(image->color, channels == 4 ? ColorType::Rgba8 : ColorType::Rgb8);
        EXPECT_EQ(testing::samples_of(*image), pixels);
      } else {
        EXPECT_EQ(image->color, ColorType::Rgba8);
        // For this target only the colour type and the size are checked here, 532 bytes whatever
        // the file's channel count.
        EXPECT_EQ(image->samples.size(), std::size_t{19} * 7 * 4);
      }
    }
  }
}

TEST(QoiDecoder, PublicEntryPointsAgree) {
  for (const std::uint8_t channels : {std::uint8_t{3}, std::uint8_t{4}}) {
    testing::expect_rgba8_route_matches_conversion(encode(pattern(19, 7, channels), 19, 7, channels));
  }
}

TEST(QoiDecoder, ThreeChannelFileIsOpaqueWhateverItsStreamSays) {
  // Header says 3 channels; the stream sets alpha 7 with a full RGBA chunk (0xFF) and then runs it.
  const std::vector<std::uint8_t> file = {'q',  'o', 'i', 'f', 0, 0,    0, 2, 0, 0, 0, 1, 3, 0,
                                          0xFF, 10,  20,  30,  7, 0xC0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The chunk 0xC0 is a run of one, so the second pixel repeats the first. The stored form has no
  // place for the alpha of 7, and the RGBA form must write 255 in its stead.
  auto stored = decode_qoi(file, Target::Stored);
  ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
  EXPECT_EQ(testing::samples_of(*stored), (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30}));
  auto direct = decode_qoi(file, Target::Rgba8);
  ASSERT_TRUE(direct.has_value()) << to_string(direct.error());
  EXPECT_EQ(direct->color, ColorType::Rgba8);
  EXPECT_EQ(testing::samples_of(*direct), (std::vector<std::uint8_t>{10, 20, 30, 255, 10, 20, 30, 255}));
}

TEST(QoiDecoder, TruncatedFilesFailQuietly) {
  const auto file = encode(pattern(23, 9, 4), 23, 9, 4);
  testing::expect_every_prefix_fails(file, decode_qoi);
  // The uncut file must still decode, which shows that the prefixes failed because they were cut.
  auto image = decode_qoi(file, Target::Stored);
  EXPECT_TRUE(image.has_value());
}

TEST(QoiDecoder, MalformedHeadersGiveFormatErrors) {
  auto file = encode(pattern(4, 4, 3), 4, 4, 3);
  struct Case {
    std::size_t offset;
    std::uint8_t value;
    const char* text;
  };
  // Each row changes one byte of a valid file. Bytes 4 to 7 hold the width, high byte first, so
  // clearing byte 7 turns a width of 4 into 0. Colour space allows 0 and 1, which makes 2 the
  // first bad value.
  const Case cases[] = {
      {0, 'Q', "Format error decoding Qoi: wrong magic number"},
      {12, 5, "Format error decoding Qoi: channel count is neither 3 nor 4"},
      {13, 2, "Format error decoding Qoi: unknown colour space"},
      {7, 0, "Format error decoding Qoi: image has zero width or height"},
  };
  for (const auto& c : cases) {
    auto damaged = file;
    damaged[c.offset] = c.value;
    auto image = decode_qoi(damaged, Target::Stored);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(to_string(image.error()), c.text);
  }
}

TEST(QoiDecoder, GigapixelHeaderIsRefusedBeforeAllocating) {
  // 100000 x 100000 RGBA in a 22-byte file.
  const std::vector<std::uint8_t> bomb = {'q',  'o', 'i', 'f', 0, 1, 0x86, 0xA0, 0, 1, 0x86,
                                          0xA0, 4,   0,   0,   0, 0, 0,    0,    0, 0, 1};
  // The pixels would take 40 GB against a cap of 64 MiB, so the decoder has to refuse on the
  // header alone. The lambda returns 0 only for the memory limit error.
  const int status = testing::exit_status_with_capped_memory(
      [&] {
        auto image = decode_qoi(bomb, Target::Stored);
        return !image && image.error().kind == ErrorKind::MemoryLimit ? 0 : 1;
      },
      64U << 20);
  EXPECT_EQ(status, 0);

  // 10000 x 10000 fits the budget, but no run of chunks this short can cover it.
  auto claimed = bomb;
  // Both dimensions become 0x2710, which is 10000. A run chunk covers at most 62 pixels, so 100
  // million pixels need over 1.6 million bytes of chunks; the error must therefore be missing
  // data, not the memory limit.
  claimed[4] = claimed[8] = 0;
  claimed[5] = claimed[9] = 0;
  claimed[6] = claimed[10] = 0x27;
  claimed[7] = claimed[11] = 0x10;
  auto image = decode_qoi(claimed, Target::Stored);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().kind, ErrorKind::Io);
  EXPECT_EQ(to_string(image.error()), "unexpected end of data");
}

}  // namespace
}  // namespace vistrel::imaging
