// Valid files that use what a decoder does not read are refused with the unsupported-feature text,
// naming the feature, on both public routes: never worded as damage. (Each format's own tests hold the
// refusals it had before: BMP and OS/2 compressions, DDS formats, HDR's XYZE, PAM tuple types, RLE in an
// icon, a GIF frame without colours, OpenEXR channel sets.)
#include <cstdint>
#include <string>
#include <vector>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfDeepTiledOutputFile.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPartType.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <vistrel/imaging.hpp>

#include "byte_builder.hpp"
#include "imaging/tests/fixtures.hpp"
#include "openexr_memory_out.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;
using Bytes = std::vector<std::uint8_t>;

// A small JPEG whose frame header is rewritten to `marker` (the second byte of SOFn) with `precision`:
// the library refuses such a file as soon as it reads that header.
Bytes jpeg_with_frame(std::uint8_t marker, std::uint8_t precision) {
  const std::vector<std::uint8_t> grey(64, 128);
  Bytes jpeg = testing::encode_jpeg(8, 8, grey, {.in = JCS_GRAYSCALE});
  for (std::size_t i = 0; i + 4 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 1] = marker;
      jpeg[i + 4] = precision;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no SOF0 in the fixture";
  return jpeg;
}

// A small colour JPEG whose frame header gives its first two components `luma` and `chroma` as sampling
// factors (horizontal in the high four bits).
Bytes jpeg_with_sampling(std::uint8_t luma, std::uint8_t chroma) {
  const std::vector<std::uint8_t> grey(std::size_t{16} * 16 * 3, 128);
  Bytes jpeg = testing::encode_jpeg(16, 16, grey);
  for (std::size_t i = 0; i + 14 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 11] = luma;  // after the precision, the size, the count and the first component's id
      jpeg[i + 14] = chroma;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no SOF0 in the fixture";
  return jpeg;
}

// 2 x 2 deep pixels of one sample each, in float R, G, B, A and Z, as scan lines or in one tile.
Bytes deep_openexr(bool tiled) {
  const Imath::Box2i window({0, 0}, {1, 1});
  Imf::Header header(window, window, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, Imf::ZIPS_COMPRESSION);
  const char* names[] = {"A", "B", "G", "R", "Z"};
  for (const char* name : names)
    header.channels().insert(name, Imf::Channel(Imf::FLOAT));
  header.setType(tiled ? Imf::DEEPTILE : Imf::DEEPSCANLINE);
  std::vector<unsigned> counts(4, 1);
  std::vector<float> values(4, 0.5f);
  std::vector<float*> samples(4);
  for (std::size_t i = 0; i < 4; ++i)
    samples[i] = &values[i];
  Imf::DeepFrameBuffer frame;
  frame.insertSampleCountSlice(
      Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned), 2 * sizeof(unsigned)));
  for (const char* name : names) {
    frame.insert(name, Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()), sizeof(float*),
                                      2 * sizeof(float*), sizeof(float)));
  }
  testing::MemoryOut out;
  if (tiled) {
    header.setTileDescription(Imf::TileDescription(2, 2));
    Imf::DeepTiledOutputFile file(out, header, 1);
    file.setFrameBuffer(frame);
    file.writeTile(0, 0);
  } else {
    Imf::DeepScanLineOutputFile file(out, header, 1);
    file.setFrameBuffer(frame);
    file.writePixels(2);
  }
  return out.bytes;
}

struct TiffTags {
  std::uint16_t bits = 8;
  std::uint16_t samples = 1;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
};

// A 2 x 1 little-endian TIFF with one strip of 8 bytes, enough for any of the layouts here.
Bytes tiff(const TiffTags& tags) {
  ByteBuilder b;
  b.text("II").le16(42).le32(8);
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    b.le16(tag).le16(type).le32(1);
    if (type == TIFF_SHORT) {
      b.le16(value).le16(0);
    } else {
      b.le32(value);
    }
  };
  constexpr std::uint16_t kEntries = 9;
  const std::uint32_t strip = 8 + 2 + kEntries * 12 + 4;
  b.le16(kEntries);
  entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 2);
  entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1);
  entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, tags.bits);  // one value stands for every sample
  entry(TIFFTAG_COMPRESSION, TIFF_SHORT, tags.compression);
  entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, tags.photometric);
  entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, strip);
  entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, tags.samples);
  entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1);
  entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 8);
  b.le32(0);
  return b.zeros(8).data;
}

TEST(UnsupportedFeatures, ValidFilesBeyondWhatTheDecodersReadSaySo) {
  const auto bmp = [](std::uint16_t bits) {
    return testing::bmp_file({.bits = bits, .pixels = std::vector<std::uint8_t>(8, 0)});
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string feature;  // after "The decoder for FORMAT does not support the format features "
  };
  const Case cases[] = {
      {"12-bit JPEG", jpeg_with_frame(0xC1, 12), "Jpeg does not support the format features 12-bit samples"},
      {"lossless JPEG", jpeg_with_frame(0xC3, 8),
       "Jpeg does not support the format features lossless coding"},
      {"hierarchical JPEG", jpeg_with_frame(0xC5, 8),
       "Jpeg does not support the format features hierarchical coding"},
      {"JPEG sampled 3 to 2 across", jpeg_with_sampling(0x31, 0x21),
       "Jpeg does not support the format features sampling factors that are not whole multiples"},
      {"deep scan lines", deep_openexr(false), "OpenExr does not support the format features deep data"},
      {"deep tiles", deep_openexr(true), "OpenExr does not support the format features deep data"},
      {"TIFF in JPEG 2000", tiff({.compression = 34712}),
       "Tiff does not support the format features compression 34712"},
      {"TIFF with 12-bit samples", tiff({.bits = 12}),
       "Tiff does not support the format features images with 12-bit samples"},
      {"TIFF of a colour filter array", tiff({.photometric = 32803}),
       "Tiff does not support the format features image with PhotometricInterpretation=32803"},
      {"PAM of five samples without a tuple type",
       ByteBuilder{}.text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n").zeros(5).data,
       "Pnm does not support the format features depth 5"},
      {"2-bit BMP", bmp(2), "Bmp does not support the format features 2 bits a pixel"},
      {"64-bit BMP", bmp(64), "Bmp does not support the format features 64 bits a pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = "The decoder for " + c.feature;
    const auto stored = decode(c.file);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, ErrorKind::UnsupportedFeature);
    EXPECT_EQ(to_string(stored.error()), want);
    const auto direct = decode_rgba8(c.file);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(to_string(direct.error()), want);
  }
}

}  // namespace
}  // namespace vistrel::imaging
