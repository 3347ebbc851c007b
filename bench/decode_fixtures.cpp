/*
 * Makes the benchmark's pictures from a formula and turns them into image files held in memory.
 * The two photo functions take each colour sample from a smooth wave and add noise from a
 * generator created anew in the call, so the same size gives the same samples each time. The
 * encoders then take such samples as plain arrays: JPEG and PNG go through the shared test
 * fixtures, WebP and QOI through their own libraries, TIFF through a temporary file that is read
 * back, and BMP is written byte by byte. Library failures that are detected here end in an
 * exception.
 */
#include "decode_fixtures.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <qoi.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include "imaging/tests/fixtures.hpp"

namespace vistrel::bench {
namespace {

// A small xorshift generator: the same noise on every run, no state shared with anything else.
struct Noise {
  // Must not be zero: the shifts and xors in next() would keep a zero state at zero, while a
  // non-zero one never reaches it.
  std::uint32_t state = 0x9E3779B9;
  // Advances the state and folds it into -amplitude to +amplitude, both ends included. With
  // amplitude 6 the remainder of 13 is 0 to 12, and subtracting 6 gives -6 to 6.
  int next(int amplitude) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int>(state % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
  }
};

// The waves add at most 0.35 and the slope at most 0.1 to either side of 0.5, so the result stays
// within 0.05 to 0.95 for coordinates inside the picture. The phase shifts the waves per channel,
// so the three colours vary differently.
double smooth(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, int channel) {
  const double u = static_cast<double>(x) / width;
  const double v = static_cast<double>(y) / height;
  const double phase = channel * 2.1;
  return 0.5 + 0.35 * std::sin(u * 5.0 + phase) * std::cos(v * 3.0 - phase) + 0.1 * (u - v);
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("cannot make the benchmark fixture: " + what);
}

}  // namespace

std::vector<std::uint8_t> photo_rgb8(std::uint32_t width, std::uint32_t height, int channels) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * static_cast<std::size_t>(channels));
  Noise noise;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int value = static_cast<int>(smooth(x, y, width, height, c) * 255.0) + noise.next(6);
        out[i++] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
      // Alpha runs from 64 at the top left to 254 at the bottom right: at 6000 x 4000 the last
      // pixel gives 9998 * 191 / 10000 = 190. It draws no noise, so the colours equal those of the
      // three-channel picture.
      if (channels == 4) out[i++] = static_cast<std::uint8_t>(64 + (x + y) * 191 / (width + height));
    }
  }
  return out;
}

std::vector<std::uint16_t> photo_rgb16(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint16_t> out(std::size_t{width} * height * 3);
  Noise noise;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Before noise the value lies between about 3276 and 62258, so noise of up to 1500 does
        // not reach the limits of the clamp.
        const int value = static_cast<int>(smooth(x, y, width, height, c) * 65535.0) + noise.next(1500);
        out[i++] = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                      std::uint32_t height) {
  // Quality 90 with the library's default 4:2:0 subsampling, as a camera writes it.
  return imaging::testing::encode_jpeg(width, height, rgb,
                                       {.in = JCS_RGB, .quality = 90, .full_chroma = false});
}

std::vector<std::uint8_t> encode_png(const void* samples, std::size_t size, std::uint32_t width,
                                     std::uint32_t height, int channels, int bits) {
  // Fields not set below stay zero, which for PNG means the standard compression and filter
  // methods and no interlacing.
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = static_cast<std::uint8_t>(bits);
  ihdr.color_type = channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  // The samples go in as they lie in memory: 16-bit samples must come in the file's big-endian order.
  return imaging::testing::encode_png(ihdr, {static_cast<const std::uint8_t*>(samples), size});
}

std::vector<std::uint8_t> encode_webp(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                      std::uint32_t height, bool lossless) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = lossless ? 1 : 0;
  // In lossless mode quality sets the compression effort, not the loss, so 0 is the fastest choice
  // and still keeps the pixels.
  config.quality = lossless ? 0.0f : 85.0f;
  config.method = lossless ? 0 : 2;  // fast encoding settings: the fixture is made on every run
  WebPPicture picture;
  WebPPictureInit(&picture);
  // Must be set before the import, which fills either the ARGB plane for lossless coding or the
  // YUV planes for lossy coding according to this flag.
  picture.use_argb = lossless ? 1 : 0;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  if (WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width * 3)) == 0) fail("webp import");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const int ok = WebPEncode(&config, &picture);
  // Freed before the result is tested, so that a failed encode releases the picture too; the
  // encoded bytes live in the writer.
  WebPPictureFree(&picture);
  if (ok == 0) fail("webp encode");
  std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

std::vector<std::uint8_t> encode_tiff(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                      std::uint32_t height, std::uint16_t compression) {
  // A writable array, because mkstemp replaces the X characters in place with the name it picked.
  char path[] = "/tmp/vistrel_bench_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) fail("tiff temporary file");
  ::close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  if (tif == nullptr) fail("tiff open");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // The predictor tag belongs to the LZW and Deflate codecs, so it can only be set once the
  // compression tag has selected one of them.
  if (compression != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  const std::size_t row = std::size_t{width} * 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgb.data() + y * row), y, 0) < 0) fail("tiff write");
  }
  // Closing writes out the last strip and the directory, so the file is complete only after this
  // and must not be read back earlier.
  TIFFClose(tif);
  std::vector<std::uint8_t> out;
  if (std::FILE* file = std::fopen(path, "rb")) {
    std::uint8_t chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
      out.insert(out.end(), chunk, chunk + n);
    std::fclose(file);
  }
  std::remove(path);
  return out;
}

std::vector<std::uint8_t> encode_qoi(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                     std::uint32_t height) {
  const qoi_desc desc{width, height, 3, QOI_SRGB};
  int size = 0;
  // The library allocates the buffer with malloc and passes ownership to the caller, hence the
  // copy and the free below.
  auto* buffer = static_cast<std::uint8_t*>(qoi_encode(rgb.data(), &desc, &size));
  if (buffer == nullptr) fail("qoi encode");
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::vector<std::uint8_t> encode_bmp(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                     std::uint32_t height) {
  // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, stored as 16, while
  // 6000 gives 18000 with no padding.
  const std::uint32_t row = (width * 3 + 3) & ~3U;
  const std::uint32_t pixels = row * height;
  std::vector<std::uint8_t> out;
  const auto u16 = [&](std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out.insert(out.end(), {'B', 'M'});
  // The total file size: 14 bytes of file header, 40 of info header, then the pixels. It must fit
  // in 32 bits.
  u32(54 + pixels);
  u32(0);
  u32(54);
  u32(40);
  u32(width);
  u32(height);  // positive: rows stored bottom-up
  u16(1);
  u16(24);
  u32(0);  // BI_RGB
  u32(pixels);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  // Zero-filling here also sets the padding bytes, which the loop below skips.
  out.resize(54 + std::size_t{pixels}, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The top row of the picture goes last in the file: y = 0 lands in stored row height - 1.
    std::uint8_t* dst = out.data() + 54 + std::size_t{height - 1 - y} * row;
    const std::uint8_t* src = rgb.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x, dst += 3, src += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return out;
}

}  // namespace vistrel::bench
