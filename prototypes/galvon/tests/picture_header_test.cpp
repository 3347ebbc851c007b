/*
 * Checks header_size and decodes_slowly on pictures held wholly in memory. Qt encodes some of the
 * samples; the rest are spelled out as header bytes by small helpers that join, cut and lay out
 * fields in a chosen byte order. The first test compares each size found with the expected one,
 * where nullopt means that none may be given. The second checks which inputs count as slow to
 * decode.
 */
#include "picture_header.hpp"
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace galvon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One flat colour will do, since only the size matters here. Qt writes through `buffer` into
// `data`, which therefore has to outlive it.
Bytes encoded(int width, int height, const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) throw std::runtime_error("encoding failed");
  return {data.begin(), data.end()};
}

Bytes text(const std::string& s) {
  return {s.begin(), s.end()};
}

// Takes `a` by value, so that a chain of several + keeps appending to one moved vector instead of
// copying it at each step.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Keeps the first `size` bytes; a size above the length would pad with zeros instead. A PNG cut to
// 20 still has its 8-byte signature, the chunk's length and type and the width, but no height.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// A TIFF file whose one directory, after `skip` bytes of pixels, holds `entries` (tag, type, value),
// each with a count of 1; in the byte order of "II" (little-endian) or "MM".
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t value;
};
Bytes tiff(const char* order, std::size_t skip, const std::vector<TiffEntry>& entries) {
  const bool big = order[0] == 'M';
  Bytes out = text(order);
  // Writes the low `bytes` bytes of `value`, highest first for "MM" and lowest first for "II":
  // put(42, 2) gives 00 2A or 2A 00.
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<std::uint8_t>(value >> (8 * (big ? bytes - 1 - i : i))));
  };
  put(42, 2);
  // The directory's offset counts from the start of the file: 8 header bytes plus the filler, so
  // 1008 for a skip of 1000.
  put(static_cast<std::uint32_t>(8 + skip), 4);
  out.resize(out.size() + skip, 0x55);
  put(static_cast<std::uint32_t>(entries.size()), 2);
  for (const TiffEntry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    // A SHORT sits in the first two bytes of the value field.
    if (e.type == 3) {
      // Two bytes and then padding, because a 4-byte write would misplace the value in "MM": 300
      // must come out as 01 2C 00 00, not 00 00 01 2C.
      put(e.value, 2);
      put(0, 2);
    } else {
      put(e.value, 4);
    }
  }
  put(0, 4);  // no next directory
  return out;
}

TEST(HeaderSize, ReadsTheSizeThatEachFormatsHeaderStates) {
  const Bytes jpeg = encoded(640, 360, "JPG");
  // A progressive frame (SOF2) after fill bytes and a comment: height 3000, width 4000.
  const Bytes progressive = Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFE, 0x00, 0x04, 'h',  'i', 0xFF,
                                  0xC2, 0x00, 0x11, 0x08, 0x0B, 0xB8, 0x0F, 0xA0, 0x03};
  const Bytes riff = text("RIFF") + Bytes{0, 0, 0, 0} + text("WEBP");
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<HeaderSize> size;
  };
  // WebP's extended and lossless headers store each side less one. The extended sample holds
  // 0x00077F, so 1919 + 1 = 1920. The lossless one packs 14 bits a side into 0x000DC063: the low
  // bits give 99 + 1 = 100, the next ones 55 + 1 = 56.
  const Case cases[] = {
      {"PNG", encoded(300, 200, "PNG"), HeaderSize{300, 200}},
      {"JPEG", jpeg, HeaderSize{640, 360}},
      {"progressive JPEG", progressive, HeaderSize{4000, 3000}},
      {"BMP", encoded(31, 17, "BMP"), HeaderSize{31, 17}},
      {"GIF", text("GIF89a") + Bytes{0x20, 0x03, 0x58, 0x02}, HeaderSize{800, 600}},
      {"WebP, extended", riff + text("VP8X") + Bytes(8, 0) + Bytes{0x7F, 0x07, 0, 0x37, 0x04, 0},
       HeaderSize{1920, 1080}},
      {"WebP, lossy",
       riff + text("VP8 ") + Bytes(4, 0) + Bytes{0, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 0x07, 0x38, 0x04},
       HeaderSize{1920, 1080}},
      {"WebP, lossless", riff + text("VP8L") + Bytes(4, 0) + Bytes{0x2F, 0x63, 0xC0, 0x0D, 0x00},
       HeaderSize{100, 56}},
      {"QOI", text("qoif") + Bytes{0, 0, 0x10, 0, 0, 0, 0x08, 0, 4, 0}, HeaderSize{4096, 2048}},
      {"farbfeld", text("farbfeld") + Bytes{0, 0, 0, 5, 0, 0, 0, 7}, HeaderSize{5, 7}},
      // What gives no size: cut short, malformed, a side of 0, no header to read.
      {"PNG cut inside IHDR", cut(encoded(300, 200, "PNG"), 20), std::nullopt},
      {"JPEG cut before its frame", cut(jpeg, 10), std::nullopt},
      {"JPEG segment running past the end", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0, 0}, std::nullopt},
      {"JPEG scan before any frame", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"JPEG segment length below 2", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0xFF, 0xC0}, std::nullopt},
      {"JPEG frame of height 0", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0x01, 0x00, 1}, std::nullopt},
      {"GIF of width 0", text("GIF87a") + Bytes{0, 0, 0x58, 0x02}, std::nullopt},
      {"lossy WebP without its start code", riff + text("VP8 ") + Bytes(10, 0), std::nullopt},
      {"BMP of height INT32_MIN", text("BM") + Bytes(12, 0) + Bytes{40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80},
       std::nullopt},
      {"TIFF, little-endian, directory past the pixels",
       tiff("II", 1000, {{254, 4, 0}, {256, 3, 6000}, {257, 4, 4000}, {258, 3, 8}}), HeaderSize{6000, 4000}},
      {"TIFF, big-endian", tiff("MM", 0, {{256, 4, 70000}, {257, 3, 300}}), HeaderSize{70000, 300}},
      {"TIFF without its directory", Bytes{0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0}, std::nullopt},
      {"TIFF directory cut short", cut(tiff("II", 0, {{256, 3, 600}, {257, 3, 400}}), 20), std::nullopt},
      {"TIFF width as a RATIONAL", tiff("II", 0, {{256, 5, 600}, {257, 3, 400}}), std::nullopt},
      {"TIFF without a height", tiff("MM", 0, {{256, 3, 600}}), std::nullopt},
      {"TIFF of another version", cut(tiff("II", 0, {}), 4) + Bytes{43, 0, 0, 0}, std::nullopt},
      {"text", text("not a picture at all"), std::nullopt},
      {"nothing", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(header_size(c.bytes), c.size) << c.what;
}

// Once a size is known, the pixels decide and not the bytes: 1225 x 817 is 1,000,825 pixels, not
// slow even in a file of over 3 MB.
TEST(HeaderSize, SlowDecodesAreThoseOfManyPixelsOrManyUnreadBytes) {
  EXPECT_TRUE(decodes_slowly(encoded(2000, 1500, "PNG")));
  EXPECT_FALSE(decodes_slowly(encoded(1000, 1000, "PNG")));
  EXPECT_FALSE(decodes_slowly(encoded(320, 200, "PNG")));
  // A TIFF's size is in its directory, wherever in the file that is.
  EXPECT_FALSE(decodes_slowly(tiff("II", 3 << 20, {{256, 3, 1225}, {257, 3, 817}})));
  // The reverse case: this file is only 38 bytes long but states 3,000,000 pixels.
  EXPECT_TRUE(decodes_slowly(tiff("MM", 0, {{256, 3, 2000}, {257, 3, 1500}})));
  // No size read from the header: the byte count decides.
  const Bytes pnm = text("P6\n");
  EXPECT_TRUE(decodes_slowly(pnm + Bytes(3 << 20, 0)));
  EXPECT_FALSE(decodes_slowly(pnm + Bytes(100'000, 0)));
}

}  // namespace
}  // namespace galvon
