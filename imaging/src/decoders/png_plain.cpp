#include "png_plain.hpp"
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libdeflate.h>

#include <vistrel/imaging/pixel_buffer.hpp>

namespace vistrel::imaging::detail {
namespace {

constexpr std::uint8_t kSignature[] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::uint32_t kLargestChunk = 0x7FFFFFFF;
constexpr std::size_t kSlack = 8;  // bytes past a row that a pixel's load may read

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

bool is(const std::uint8_t* type, const char (&name)[5]) {
  return std::memcmp(type, name, 4) == 0;
}

// Four letters, the third one upper case.
bool valid_type(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = type[i] & 0xDF;  // NOLINT(readability-magic-numbers): the case bit cleared
    if (c < 'A' || c > 'Z') return false;
  }
  return (type[2] & 0x20) == 0;
}

struct Plain {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t color = 0;      // 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA
  std::size_t data_begin = 0;  // where the first image data chunk starts
  std::size_t data_end = 0;    // just past the last one
  std::size_t data_size = 0;   // their payloads together
  std::size_t data_chunks = 0;
};

bool read_header(const std::uint8_t* data, Plain& plain) {
  plain.width = read_be32(data);
  plain.height = read_be32(data + 4);
  plain.depth = data[8];
  plain.color = data[9];
  const bool sides =
      plain.width != 0 && plain.width <= kLargestChunk && plain.height != 0 && plain.height <= kLargestChunk;
  const bool depth = plain.depth == 8 || plain.depth == 16;
  const bool color = plain.color == 0 || plain.color == 2 || plain.color == 4 || plain.color == 6;
  // Compression, filter method and interlacing all 0.
  return sides && depth && color && data[10] == 0 && data[11] == 0 && data[12] == 0;
}

// Walks the whole file and tells whether it is plain, and where its image data lies.
bool walk(std::span<const std::uint8_t> png, Plain& plain) {
  if (png.size() < sizeof kSignature || std::memcmp(png.data(), kSignature, sizeof kSignature) != 0)
    return false;
  enum class Stage { Header, BeforeData, Data, AfterData } stage = Stage::Header;
  std::size_t at = sizeof kSignature;
  while (true) {
    const std::size_t left = png.size() - at;
    if (left < kChunkOverhead) return false;
    const std::uint8_t* chunk = png.data() + at;
    const std::uint32_t length = read_be32(chunk);
    if (length > kLargestChunk || length > left - kChunkOverhead) return false;
    const std::uint8_t* type = chunk + 4;
    if (!valid_type(type) || libdeflate_crc32(0, type, length + 4) != read_be32(type + 4 + length))
      return false;
    if (stage == Stage::Header) {
      if (!is(type, "IHDR") || length != 13 || !read_header(type + 4, plain)) return false;
      stage = Stage::BeforeData;
    } else if (is(type, "IDAT")) {
      if (stage == Stage::AfterData) return false;
      if (stage == Stage::BeforeData) plain.data_begin = at;
      stage = Stage::Data;
      plain.data_size += length;
      ++plain.data_chunks;
      plain.data_end = at + kChunkOverhead + length;
    } else {
      if (stage == Stage::Data) stage = Stage::AfterData;
      if (is(type, "IEND")) return stage == Stage::AfterData && length == 0 && left == kChunkOverhead;
      const bool critical = (type[0] & 0x20) == 0;
      if (critical || is(type, "tRNS")) return false;
      const bool kept_after_data = is(type, "tEXt") || (is(type, "tIME") && length == 7);
      if (stage == Stage::AfterData && !kept_after_data) return false;
    }
    at += kChunkOverhead + length;
  }
}

// One pixel's bytes, a lane each, wide enough that sums and differences of two bytes stay exact.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));

// Reads 8 bytes, of which the lanes past the pixel are never stored: rows are followed by slack, so
// that a pixel is read whole at the end of a row too.
Lanes load(const std::uint8_t* p) {
  Bytes8 bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return __builtin_convertvector(bytes, Lanes);
}

// Keeps the low byte of each lane, as the filters' sums are taken modulo 256.
template <std::size_t Bpp>
void store(std::uint8_t* p, Lanes v) {
  const Bytes8 bytes = __builtin_convertvector(v, Bytes8);
  std::memcpy(p, &bytes, Bpp);
}

Lanes abs(Lanes v) {
  return v < 0 ? -v : v;
}

// The predictor of the Paeth filter for every byte of a pixel at once: of the left, upper and
// upper-left bytes, the one nearest to left + upper - upper-left, in that order on a tie.
Lanes paeth(Lanes a, Lanes b, Lanes c) {
  const Lanes pa = abs(b - c);
  const Lanes pb = abs(a - c);
  const Lanes pc = abs(b - c + a - c);
  return ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
}

// Undoes one row's filter in place; `up` is the row above, already undone (zeros above the first).
// Sub, average and Paeth go a pixel at a time, left to right, with the pixel to the left in `a`.
template <std::size_t Bpp>
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* up, std::size_t n) {
  Lanes a{};
  Lanes c{};
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t x = 0; x < n; x += Bpp) {
        a = (load(row + x) + a) & 0xFF;
        store<Bpp>(row + x, a);
      }
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
      return true;
    case 3:
      for (std::size_t x = 0; x < n; x += Bpp) {
        a = (load(row + x) + ((a + load(up + x)) >> 1)) & 0xFF;
        store<Bpp>(row + x, a);
      }
      return true;
    case 4:
      for (std::size_t x = 0; x < n; x += Bpp) {
        const Lanes b = load(up + x);
        a = (load(row + x) + paeth(a, b, c)) & 0xFF;
        store<Bpp>(row + x, a);
        c = b;
      }
      return true;
    default:
      return false;
  }
}

// The same rounding as to_rgba8's, (v * 255 + 32767) / 65535, without the division.
std::uint32_t from16(std::uint32_t v) {
  return (v * 255 + 32895) >> 16;
}

// 8-bit RGB pixels are read four bytes at a time, the fourth set to opaque.
template <std::size_t Channels, std::size_t SampleBytes>
void row_to_rgba8(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  constexpr std::size_t kBpp = Channels * SampleBytes;
  if constexpr (Channels == 4 && SampleBytes == 1) {
    std::memcpy(out, in, width * 4);
  } else if constexpr (Channels == 3 && SampleBytes == 1) {
    for (std::size_t p = 0; p < width; ++p, in += kBpp, out += 4) {
      std::uint8_t pixel[4];
      std::memcpy(pixel, in, sizeof pixel);
      pixel[3] = 255;
      std::memcpy(out, pixel, sizeof pixel);
    }
  } else {
    const auto sample = [](const std::uint8_t* pixel, std::size_t i) -> std::uint8_t {
      if constexpr (SampleBytes == 1) {
        return pixel[i];
      } else {
        return static_cast<std::uint8_t>(from16((std::uint32_t{pixel[2 * i]} << 8) | pixel[2 * i + 1]));
      }
    };
    for (std::size_t p = 0; p < width; ++p, in += kBpp, out += 4) {
      if constexpr (Channels <= 2) {
        out[0] = out[1] = out[2] = sample(in, 0);
        out[3] = Channels == 2 ? sample(in, 1) : 255;
      } else {
        out[0] = sample(in, 0);
        out[1] = sample(in, 1);
        out[2] = sample(in, 2);
        out[3] = Channels == 4 ? sample(in, 3) : 255;
      }
    }
  }
}

// `rows` holds the inflated stream: each row its filter byte, then its samples.
template <std::size_t Channels, std::size_t SampleBytes>
bool rows_to_rgba8(std::uint8_t* rows, const std::uint8_t* zeros, std::uint8_t* out, const Plain& plain) {
  constexpr std::size_t kBpp = Channels * SampleBytes;
  const std::size_t row_bytes = kBpp * plain.width;
  const std::uint8_t* up = zeros;
  for (std::uint32_t y = 0; y < plain.height;
       ++y, rows += row_bytes + 1, out += std::size_t{plain.width} * 4) {
    std::uint8_t* row = rows + 1;
    if (!unfilter<kBpp>(rows[0], row, up, row_bytes)) return false;
    row_to_rgba8<Channels, SampleBytes>(row, out, plain.width);
    up = row;
  }
  return true;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool read_png_plain(std::span<const std::uint8_t> bytes, std::uint8_t* out, std::size_t size) {
  Plain plain;
  if (!walk(bytes, plain)) return false;
  if (size % 4 != 0 || size / 4 != std::uint64_t{plain.width} * plain.height) return false;
  const std::size_t channels = plain.color == 0 ? 1 : plain.color == 2 ? 3 : plain.color == 4 ? 2 : 4;
  const std::size_t row_bytes = std::size_t{plain.width} * channels * (plain.depth / 8);

  // The image data's payloads back to back. With more than one chunk they are gathered into `out`
  // where they fit, which is free until the rows are written, after the whole stream is inflated.
  std::span<const std::uint8_t> stream(bytes.data() + plain.data_begin + 8, plain.data_size);
  PixelBuffer gathered;
  if (plain.data_chunks > 1) {
    std::uint8_t* to = out;
    if (plain.data_size > size) {
      gathered = PixelBuffer(plain.data_size);
      to = gathered.data();
      if (to == nullptr) return false;
    }
    std::size_t written = 0;
    for (std::size_t at = plain.data_begin; at < plain.data_end;) {
      const std::uint32_t length = read_be32(bytes.data() + at);
      std::memcpy(to + written, bytes.data() + at + 8, length);
      written += length;
      at += kChunkOverhead + length;
    }
    stream = {to, written};
  }

  // The rows, and a row of zeros above the first, each with slack for a pixel read whole (load).
  const std::size_t rows_size = (row_bytes + 1) * plain.height;
  PixelBuffer rows(rows_size + kSlack);
  const PixelBuffer zeros = PixelBuffer::zeroed(row_bytes + kSlack);
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  if (rows.data() == nullptr || zeros.data() == nullptr || inflater == nullptr) return false;
  std::memset(rows.data() + rows_size, 0, kSlack);
  // With no room for the actual size, libdeflate succeeds only when the stream fills the rows exactly.
  std::size_t used = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(), rows.data(), rows_size,
                                    &used, nullptr) != LIBDEFLATE_SUCCESS ||
      used != stream.size()) {
    return false;
  }

  switch (plain.color + plain.depth) {
    case 0 + 8:
      return rows_to_rgba8<1, 1>(rows.data(), zeros.data(), out, plain);
    case 0 + 16:
      return rows_to_rgba8<1, 2>(rows.data(), zeros.data(), out, plain);
    case 2 + 8:
      return rows_to_rgba8<3, 1>(rows.data(), zeros.data(), out, plain);
    case 2 + 16:
      return rows_to_rgba8<3, 2>(rows.data(), zeros.data(), out, plain);
    case 4 + 8:
      return rows_to_rgba8<2, 1>(rows.data(), zeros.data(), out, plain);
    case 4 + 16:
      return rows_to_rgba8<2, 2>(rows.data(), zeros.data(), out, plain);
    case 6 + 8:
      return rows_to_rgba8<4, 1>(rows.data(), zeros.data(), out, plain);
    default:  // 6 + 16
      return rows_to_rgba8<4, 2>(rows.data(), zeros.data(), out, plain);
  }
}

}  // namespace vistrel::imaging::detail
