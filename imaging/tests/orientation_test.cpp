#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

#include "fixtures.hpp"

namespace vistrel::imaging {
namespace {

using testing::Bytes;

// a b c
// d e f     each pixel's red channel is its letter; the others tell the pixels apart further
Rgba8Image letters() {
  Rgba8Image image{3, 2, PixelBuffer(24), true};
  const char text[] = "abcdef";
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(i), 0, 255};
    std::memcpy(image.pixels.data() + i * 4, px, 4);
  }
  return image;
}

std::string rows_of(const Rgba8Image& image) {
  std::string out;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (y > 0) out += '/';
    for (std::uint32_t x = 0; x < image.width; ++x) {
      out += static_cast<char>(image.pixels.data()[(y * image.width + x) * 4]);
    }
  }
  return out;
}

TEST(ApplyOrientation, EachValueTurnsAndMirrorsAsExifSays) {
  const std::pair<int, std::string_view> cases[] = {
      {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"}, {4, "def/abc"}, {5, "ad/be/cf"}, {6, "da/eb/fc"},
      {7, "fc/eb/da"}, {8, "cf/be/ad"}, {0, "abc/def"}, {9, "abc/def"}, {-1, "abc/def"},
  };
  for (const auto& [orientation, expected] : cases) {
    const Rgba8Image out = apply_orientation(letters(), orientation);
    EXPECT_EQ(rows_of(out), expected) << "orientation " << orientation;
    EXPECT_TRUE(out.opaque);
  }
}

TEST(ApplyOrientation, LargerThanOneTileKeepsEveryPixel) {
  // 70 x 130 crosses the tile edges in both directions; turning right then left must give the original.
  Rgba8Image image{70, 130, PixelBuffer(70 * 130 * 4), false};
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels.data()[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  Bytes original(image.pixels.data(), image.pixels.data() + image.pixels.size());
  Rgba8Image turned = apply_orientation(std::move(image), 6);
  EXPECT_EQ(turned.width, 130U);
  EXPECT_EQ(turned.height, 70U);
  const Rgba8Image back = apply_orientation(std::move(turned), 8);
  ASSERT_EQ(back.width, 70U);
  EXPECT_EQ(Bytes(back.pixels.data(), back.pixels.data() + back.pixels.size()), original);
}

// A TIFF structure whose IFD0 holds one entry (and an unrelated tag before it).
Bytes tiff_block(bool little, std::uint16_t type, std::uint32_t value, std::uint16_t tag = 274) {
  Bytes b;
  const auto put16 = [&](std::uint32_t v) {
    little ? b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)})
           : b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  const auto put32 = [&](std::uint32_t v) {
    little ? (put16(v & 0xFFFF), put16(v >> 16)) : (put16(v >> 16), put16(v & 0xFFFF));
  };
  b.insert(b.end(), little ? std::initializer_list<std::uint8_t>{'I', 'I'}
                           : std::initializer_list<std::uint8_t>{'M', 'M'});
  put16(42);
  put32(8);
  put16(2);
  put16(271);  // Make, an ASCII string stored elsewhere
  put16(2);
  put32(6);
  put32(100);
  put16(tag);
  put16(type);
  put32(1);
  if (type == 3) {
    put16(value);
    put16(0);
  } else {
    put32(value);
  }
  put32(0);
  return b;
}

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes in_jpeg(const Bytes& tiff) {
  const std::uint8_t grey[64] = {};
  const Bytes jpeg = testing::encode_jpeg(8, 8, grey, testing::JpegOptions{.in = JCS_GRAYSCALE});
  const std::uint8_t exif[6] = {'E', 'x', 'i', 'f', 0, 0};
  const auto length = static_cast<std::uint16_t>(tiff.size() + 8);
  const std::uint8_t app1[4] = {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
  // After SOI and the encoder's own JFIF segment, as cameras write it after APP0.
  const std::size_t app0_end = 4 + ((jpeg[4] << 8) | jpeg[5]);
  return concat({std::span(jpeg).first(app0_end), app1, exif, tiff, std::span(jpeg).subspan(app0_end)});
}

Bytes in_png(const Bytes& tiff) {
  const spng_ihdr ihdr{1, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
  const std::uint8_t row[1] = {9};
  return testing::insert_png_chunk(testing::encode_png(ihdr, row), "IDAT", testing::png_chunk("eXIf", tiff));
}

Bytes in_webp(const Bytes& tiff) {
  const auto le = [](std::uint32_t v) {
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  // A chunk of odd size first, so that the padding rule matters.
  const Bytes iccp = {'I', 'C', 'C', 'P', 3, 0, 0, 0, 1, 2, 3, 0};
  const Bytes exif = concat({Bytes{'E', 'X', 'I', 'F'}, le(static_cast<std::uint32_t>(tiff.size())), tiff});
  const Bytes body = concat({Bytes{'W', 'E', 'B', 'P'}, iccp, exif});
  return concat({Bytes{'R', 'I', 'F', 'F'}, le(static_cast<std::uint32_t>(body.size())), body});
}

TEST(ExifOrientation, FoundInEachContainer) {
  const struct {
    const char* name;
    Bytes (*wrap)(const Bytes&);
  } containers[] = {
      {"jpeg", in_jpeg},
      {"png", in_png},
      {"webp", in_webp},
      {"tiff", [](const Bytes& t) { return t; }},
  };
  for (const auto& c : containers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exif_orientation(c.wrap(tiff_block(false, 3, 6))), 6);
    EXPECT_EQ(exif_orientation(c.wrap(tiff_block(true, 3, 8))), 8);
    EXPECT_EQ(exif_orientation(c.wrap(tiff_block(true, 4, 3))), 3);
    EXPECT_EQ(exif_orientation(c.wrap(tiff_block(false, 3, 0))), std::nullopt);
    EXPECT_EQ(exif_orientation(c.wrap(tiff_block(false, 3, 9))), std::nullopt);
    EXPECT_EQ(exif_orientation(c.wrap(tiff_block(false, 3, 6, 275))), std::nullopt);
  }
}

TEST(ExifOrientation, NothingWithoutABlockOrWithABrokenOne) {
  const std::uint8_t grey[64] = {};
  EXPECT_EQ(exif_orientation(testing::encode_jpeg(8, 8, grey, testing::JpegOptions{.in = JCS_GRAYSCALE})),
            std::nullopt);
  EXPECT_EQ(exif_orientation(Bytes{}), std::nullopt);
  EXPECT_EQ(exif_orientation(Bytes{'B', 'M', 0, 0}), std::nullopt);  // a format without EXIF

  // The IFD claims more entries than the block holds, and its offset points past the end.
  Bytes truncated = tiff_block(false, 3, 6);
  truncated.resize(truncated.size() - 10);
  EXPECT_EQ(exif_orientation(truncated), std::nullopt);
  Bytes far = tiff_block(false, 3, 6);
  far[7] = 0xF0;
  EXPECT_EQ(exif_orientation(far), std::nullopt);
  // A JPEG segment whose length runs past the file.
  Bytes cut = in_jpeg(tiff_block(false, 3, 6));
  cut.resize(40);
  EXPECT_EQ(exif_orientation(cut), std::nullopt);
}

}  // namespace
}  // namespace vistrel::imaging
