/*
 * Checks two tables of the imaging library by exact comparison: the leading bytes that
 * guess_format maps to a format, and the text that to_string makes of an ImageError. Each test
 * walks an array of cases, so a new signature or message needs only a new row. The texts are
 * compared in full, so a change of one character fails here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging {
namespace {

// Copies by the view's length, not up to a NUL, so signatures with zero bytes such as "MM\0\x2A"
// arrive whole.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(GuessFormat, RecognisesEachSignatureAndNothingElse) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    // nullopt marks bytes that must match no signature, near misses included.
    std::optional<ImageFormat> format;
  };
  // The sv suffix keeps embedded and trailing NULs. The ftyp rows are split in two literals
  // because a hex escape takes every hex digit after it: "\x1Cftyp" would read the f as part of
  // the number.
  const Case cases[] = {
      {"\x89PNG\r\n\x1A\nrest"sv, ImageFormat::Png},
      {"\xFF\xD8\xFF\xE0"sv, ImageFormat::Jpeg},
      {"GIF89a..."sv, ImageFormat::Gif},
      {"GIF87a"sv, ImageFormat::Gif},
      {"RIFF\x10\x20\x30\x40WEBPVP8 "sv, ImageFormat::WebP},
      {"RIFF\x10\x20\x30\x40WAVE"sv, std::nullopt},
      {"MM\0\x2A"sv, ImageFormat::Tiff},
      {"II\x2A\0"sv, ImageFormat::Tiff},
      {"DDS \x7C"sv, ImageFormat::Dds},
      {"BM"sv, ImageFormat::Bmp},
      {"\0\0\1\0\1\0"sv, ImageFormat::Ico},
      {"\0\0\2\0\1\0"sv, std::nullopt},  // a cursor file
      {"#?RADIANCE\n"sv, ImageFormat::Hdr},
      {"\0\0\0\x1C"
       "ftypavif"sv,
       ImageFormat::Avif},
      {"\0\0\0\x1C"
       "ftypheic"sv,
       std::nullopt},
      {"v/1\1"sv, ImageFormat::OpenExr},
      {"qoif"sv, ImageFormat::Qoi},
      {"P1"sv, ImageFormat::Pnm},
      {"P7\n"sv, ImageFormat::Pnm},
      {"P8"sv, std::nullopt},
      {"farbfeld"sv, ImageFormat::Farbfeld},
      {"farbfel"sv, std::nullopt},
      {"\0\0\x02\0\0\0\0\0\0\0\0\0"sv, std::nullopt},  // an uncompressed TGA
      {""sv, std::nullopt},
      {"\x89PNG"sv, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto bytes = bytes_of(c.bytes);
    EXPECT_EQ(guess_format(bytes), c.format) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(ErrorText, IsWordForWord) {
  struct Case {
    ImageError error;
    std::string_view text;
  };
  // Fields are kind, format and detail. The limit errors leave out the format even when it is set,
  // and Io gives its detail alone.
  const Case cases[] = {
      {{ErrorKind::UnknownFormat, {}, {}}, "The image format could not be determined"},
      {{ErrorKind::UnsupportedFormat, ImageFormat::Avif, {}}, "The image format Avif is not supported"},
      {{ErrorKind::FormatError, ImageFormat::Png, "crc mismatch"}, "Format error decoding Png: crc mismatch"},
      {{ErrorKind::FormatError, ImageFormat::OpenExr, {}}, "Format error decoding OpenExr"},
      {{ErrorKind::FormatError, {}, {}}, "Format error"},
      {{ErrorKind::MemoryLimit, ImageFormat::Png, {}}, "Memory limit exceeded"},
      {{ErrorKind::DimensionLimit, ImageFormat::Gif, {}}, "Image size exceeds limit"},
      {{ErrorKind::UnsupportedColor, ImageFormat::Farbfeld, "Rgb32F"},
       "The encoder or decoder for Farbfeld does not support the color type `Rgb32F`"},
      {{ErrorKind::UnsupportedFeature, ImageFormat::Dds, "BC7"},
       "The decoder for Dds does not support the format features BC7"},
      {{ErrorKind::UnsupportedFeature, {}, "layers"},
       "The decoder does not support the format feature layers"},
      {{ErrorKind::Io, ImageFormat::Bmp, "failed to fill whole buffer"}, "failed to fill whole buffer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_string(c.error), c.text);
}

}  // namespace
}  // namespace vistrel::imaging
