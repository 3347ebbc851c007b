#include "decoders/png_direct.hpp"
#include <array>
#include <cstring>

#include <vistrel/imaging/pixel_buffer.hpp>

#include "area_filter.hpp"
#include "decoder.hpp"
#include "decoders/png_image_data.hpp"
#include "inflate.hpp"
#include "widen.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr std::size_t kSlack = 8;  // bytes past a row that a pixel's load may read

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

bool unfilter_row(std::size_t bpp, std::uint8_t filter, std::uint8_t* row, const std::uint8_t* up,
                  std::size_t n) {
  switch (bpp) {
    case 1:
      return unfilter<1>(filter, row, up, n);
    case 2:
      return unfilter<2>(filter, row, up, n);
    case 3:
      return unfilter<3>(filter, row, up, n);
    case 4:
      return unfilter<4>(filter, row, up, n);
    case 6:
      return unfilter<6>(filter, row, up, n);
    default:  // 8
      return unfilter<8>(filter, row, up, n);
  }
}

// How the samples of a row become RGBA8: widened as their colour type, then (for a tRNS key) made
// transparent where they equal the key; or, for palette and grey below 8 bits, looked up by value.
struct RowWriter {
  std::uint32_t width = 0;
  std::uint8_t depth = 8;
  bool lookup = false;
  ColorType layout = ColorType::Rgba8;
  std::array<std::uint8_t, 6> key{};  // in the row's own form: a byte or two big-endian ones a sample
  std::size_t key_size = 0;           // 0 without a key
  Palette table{};

  void write(const std::uint8_t* row, std::uint8_t* out) const {
    if (lookup && depth < 8) {
      write_looked_up(row, out);
      return;
    }
    write_pixels(row, out, width);
  }

  // `count` pixels of whole bytes (a depth of 8 or 16), which may span rows.
  void write_pixels(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    if (lookup) {
      for (std::size_t x = 0; x < count; ++x)
        std::memcpy(out + x * 4, table[in[x]].data(), 4);
      return;
    }
    widen_to_rgba8(layout, SampleOrder::Big, in, out, count);
    if (key_size == 0) return;
    for (std::size_t x = 0; x < count; ++x, in += key_size) {
      if (std::memcmp(in, key.data(), key_size) == 0) out[x * 4 + 3] = 0;
    }
  }

  // The values that a row of palette indices or of grey below 8 bits looks up, a byte each.
  void write_indices(const std::uint8_t* row, std::uint8_t* out) const {
    if (depth == 8) {
      std::memcpy(out, row, width);
      return;
    }
    const unsigned bits = depth;  // a local: the byte stores below could alias the member
    for (std::uint32_t x = 0; x < width; ++x)
      out[x] = packed_value(row, x, bits);
  }

  // Palette indices or grey below 8 bits, packed in a row.
  void write_looked_up(const std::uint8_t* row, std::uint8_t* out) const {
    const unsigned bits = depth;
    for (std::uint32_t x = 0; x < width; ++x)
      std::memcpy(out + std::size_t{x} * 4, table[packed_value(row, x, bits)].data(), 4);
  }

  // Value x of a row of `bits`-bit values (below 8), packed from the high bits of each byte down.
  static std::uint8_t packed_value(const std::uint8_t* row, std::uint32_t x, unsigned bits) {
    const unsigned per_byte = 8U / bits;
    const unsigned shift = 8 - bits * (1 + x % per_byte);
    return static_cast<std::uint8_t>((row[x / per_byte] >> shift) & ((1U << bits) - 1));
  }
};

ColorType layout_of(std::uint8_t color, std::uint8_t depth) {
  const bool wide = depth == 16;
  switch (color) {
    case 0:
      return wide ? ColorType::L16 : ColorType::L8;
    case 2:
      return wide ? ColorType::Rgb16 : ColorType::Rgb8;
    case 4:
      return wide ? ColorType::La16 : ColorType::La8;
    default:  // 6
      return wide ? ColorType::Rgba16 : ColorType::Rgba8;
  }
}

RowWriter row_writer(const PngPicture& picture) {
  RowWriter w;
  w.width = picture.width;
  w.depth = picture.depth;
  const auto trns = picture.transparency_data();
  if (picture.color == 3) {
    // Entries past the palette stay opaque black, as libpng leaves them.
    w.lookup = true;
    for (auto& entry : w.table)
      entry = {0, 0, 0, 255};
    for (std::size_t i = 0; i < picture.entries.size() / 3 && i < w.table.size(); ++i) {
      const std::uint8_t alpha = i < trns.size() ? trns[i] : 255;
      w.table[i] = {picture.entries[3 * i], picture.entries[3 * i + 1], picture.entries[3 * i + 2], alpha};
    }
    return w;
  }
  if (picture.color == 0 && picture.depth < 8) {
    // Grey below 8 bits scaled to 0..255 by repeating its bits, as libpng and libspng widen it.
    w.lookup = true;
    const unsigned max = (1U << picture.depth) - 1;
    for (unsigned v = 0; v <= max; ++v) {
      const auto grey = static_cast<std::uint8_t>(v * 255 / max);
      const bool clear = trns.size() == 2 && v == trns[1];
      w.table[v] = {grey, grey, grey, static_cast<std::uint8_t>(clear ? 0 : 255)};
    }
    return w;
  }
  w.layout = layout_of(picture.color, picture.depth);
  if (!trns.empty()) {
    // The key's samples as the row holds them: the low byte of each for 8 bits, both for 16.
    for (std::size_t i = 0; i < trns.size() / 2; ++i) {
      if (picture.depth == 16) {
        w.key[w.key_size++] = trns[2 * i];
      }
      w.key[w.key_size++] = trns[2 * i + 1];
    }
  }
  return w;
}

}  // namespace

namespace {

// The picture's rows inflated whole, each with its filter byte, and slack after the last for a pixel read
// whole (load); `spare` may hold the gathered stream meanwhile. Null when the stream holds more than the
// rows.
std::expected<PixelBuffer, ImageError> inflate_rows(const PngPicture& picture,
                                                    std::span<std::uint8_t> spare) {
  const std::size_t rows_size = png_image_data_size(picture);
  const auto no_memory = [] {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  };
  PixelBuffer gathered;
  const auto stream = png_stream(picture, spare, gathered);
  if (stream.data() == nullptr && !picture.image.empty()) return no_memory();
  PixelBuffer rows(rows_size + kSlack);
  Inflater inflater;
  if (rows.data() == nullptr) return no_memory();
  std::memset(rows.data() + rows_size, 0, kSlack);
  switch (inflater.inflate(stream, {rows.data(), rows_size})) {
    case Inflater::Outcome::Filled:
      return rows;
    case Inflater::Outcome::Overflow:
      return PixelBuffer{};
    case Inflater::Outcome::NoMemory:
      return no_memory();
    default:
      return std::unexpected(png_image_data_error(picture));
  }
}

// How write_rows writes a row: through the writer as RGBA8, as its samples are, or as the values that the
// writer looks up, a byte each.
enum class Written { Rgba8, AsStored, Indices };

// Undoes each row's filter in `rows` (as inflate_rows gives them) and writes it into `out` as `written`.
std::expected<bool, ImageError> write_rows(const PngPicture& picture, PixelBuffer& rows, RowOutput& out,
                                           const RowWriter& writer, Written written = Written::Rgba8) {
  const std::size_t row_bytes = png_row_bytes(picture, picture.width);
  // A row of zeros above the first, with slack for a pixel read whole.
  const PixelBuffer zeros = PixelBuffer::zeroed(row_bytes + kSlack);
  if (zeros.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  const std::size_t bpp = std::max<std::size_t>(1, png_channels(picture.color) * picture.depth / 8);
  const std::uint8_t* up = zeros.data();
  std::uint8_t* filtered = rows.data();
  for (std::uint32_t y = 0; y < picture.height; ++y, filtered += row_bytes + 1) {
    std::uint8_t* row = filtered + 1;
    if (!unfilter_row(bpp, filtered[0], row, up, row_bytes))
      return std::unexpected(png_image_data_error(picture));
    std::uint8_t* to = out.next_row();
    if (to == nullptr) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
    switch (written) {
      case Written::Rgba8:
        writer.write(row, to);
        break;
      case Written::AsStored:
        std::memcpy(to, row, row_bytes);
        break;
      case Written::Indices:
        writer.write_indices(row, to);
        break;
    }
    up = row;
  }
  return true;
}

}  // namespace

std::expected<bool, ImageError> decode_png_direct(const PngPicture& picture, std::span<std::uint8_t> out) {
  // With more than one chunk the payloads are gathered into `out` where they fit, which is free until
  // the rows are written, after the whole stream is inflated.
  auto rows = inflate_rows(picture, out);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->data() == nullptr) return false;
  WholeRows whole(out.data(), std::size_t{picture.width} * 4);
  return write_rows(picture, *rows, whole, row_writer(picture));
}

std::expected<bool, ImageError> decode_png_direct_fitted(const PngPicture& picture, Rgba8Image& out) {
  auto rows = inflate_rows(picture, {});
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->data() == nullptr) return false;
  // Palette indices and grey below 8 bits go to the filter a byte each, which it looks up in the table
  // of their colours. Other rows, of whole-byte pixels, go to it as they are, and are made RGBA8 on its
  // threads (RGBA8 rows with no key to apply need nothing).
  const RowWriter writer = row_writer(picture);
  const bool rgba8 = writer.layout == ColorType::Rgba8 && !writer.lookup && writer.key_size == 0;
  Written written = Written::Indices;
  RowForm form = indexed_form(writer.table);
  if (!writer.lookup) {
    written = Written::AsStored;
    form = {};
    if (!rgba8) {
      form = {png_row_bytes(picture, 1),
              [&writer](const std::uint8_t* in, std::uint8_t* to, std::size_t count) {
                writer.write_pixels(in, to, count);
              }};
    }
  }
  // The filter's buffers are had after the stream is inflated and its gathered copy is gone.
  RowSink sink(picture.width, picture.height, out, std::move(form));
  if (!sink.ready()) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  auto done = write_rows(picture, *rows, sink, writer, written);
  if (!done) return done;
  if (!sink.finish()) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  return true;
}

}  // namespace vistrel::imaging::detail
