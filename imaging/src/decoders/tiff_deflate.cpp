/*
 * Inflates one Deflate-compressed TIFF strip or tile at a time into the caller's buffer and turns
 * horizontal differences back into samples in place. suits() has to accept the file before a
 * DeflateRoute is built, since the constructor keeps the predictor and sample width that read()
 * later relies on. read() takes the raw bytes from libtiff, inflates them and, if a predictor was
 * used, passes the result through undo_horizontal and add_rows to add_pixels. The packed-byte
 * buffer and the inflater are shared by successive reads, so one object serves one read at a time.
 */
#include "decoders/tiff_deflate.hpp"

namespace vistrel::imaging::detail {
namespace {

// Each sample was stored as the difference from the same channel of the pixel before it in its row.
// For one, three or four channels the running pixel is kept in registers rather than read back from
// the row just written; Channels is 0 for any other count. Gives how far into the row it got.
template <typename Sample, std::size_t Channels>
std::size_t add_pixels(Sample* s, std::size_t row_samples) {
  std::size_t i = Channels;
  // The returned index is already past the row's end here, so the caller's tail loop does nothing.
  if (row_samples < Channels) return i;
  if constexpr (Channels == 1) {
    std::uint32_t p0 = s[0];
    for (; i < row_samples; ++i) {
      // Only the low bits are stored, so the sum wraps as the differences did: with 8-bit samples,
      // 250 plus 10 is 260, stored as 4.
      p0 += s[i];
      s[i] = static_cast<Sample>(p0);
    }
  } else if constexpr (Channels == 3) {
    std::uint32_t p0 = s[0];
    std::uint32_t p1 = s[1];
    std::uint32_t p2 = s[2];
    // Stops before a pixel cut short by the row's end. With 8 samples it handles 3 to 5 and
    // returns 6, leaving 6 and 7 to add_rows.
    for (; i + 3 <= row_samples; i += 3) {
      p0 += s[i];
      p1 += s[i + 1];
      p2 += s[i + 2];
      s[i] = static_cast<Sample>(p0);
      s[i + 1] = static_cast<Sample>(p1);
      s[i + 2] = static_cast<Sample>(p2);
    }
  } else if constexpr (Channels == 4) {
    std::uint32_t p0 = s[0];
    std::uint32_t p1 = s[1];
    std::uint32_t p2 = s[2];
    std::uint32_t p3 = s[3];
    for (; i + 4 <= row_samples; i += 4) {
      p0 += s[i];
      p1 += s[i + 1];
      p2 += s[i + 2];
      p3 += s[i + 3];
      s[i] = static_cast<Sample>(p0);
      s[i + 1] = static_cast<Sample>(p1);
      s[i + 2] = static_cast<Sample>(p2);
      s[i + 3] = static_cast<Sample>(p3);
    }
  }
  return i;
}

template <typename Sample, std::size_t Channels>
void add_rows(Sample* s, std::size_t rows, std::size_t row_samples, std::size_t channels) {
  const std::size_t n = Channels == 0 ? channels : Channels;
  for (std::size_t row = 0; row < rows; ++row, s += row_samples) {
    std::size_t i = n;
    if constexpr (Channels != 0) i = add_pixels<Sample, Channels>(s, row_samples);
    // Does the whole row after its first pixel when Channels is 0, otherwise just the leftovers.
    // It must run upwards, because s[i - n] has to be restored already.
    for (; i < row_samples; ++i)
      s[i] = static_cast<Sample>(s[i] + s[i - n]);
  }
}

template <typename Sample>
void undo_horizontal(std::uint8_t* bytes, std::size_t size, std::size_t row_samples, std::size_t channels) {
  auto* samples = reinterpret_cast<Sample*>(bytes);
  // row_samples must not be zero, which read() checks. For example, 2400 bytes of 16-bit samples
  // at 600 a row give 2 rows.
  const std::size_t rows = size / sizeof(Sample) / row_samples;
  switch (channels) {
    case 1:
      add_rows<Sample, 1>(samples, rows, row_samples, channels);
      break;
    case 3:
      add_rows<Sample, 3>(samples, rows, row_samples, channels);
      break;
    case 4:
      add_rows<Sample, 4>(samples, rows, row_samples, channels);
      break;
    default:
      add_rows<Sample, 0>(samples, rows, row_samples, channels);
      break;
  }
}

}  // namespace

DeflateRoute::DeflateRoute(TIFF* tif, std::uint64_t file_size) : file_size_(file_size) {
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_);
}

bool DeflateRoute::suits(TIFF* tif) {
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t fill_order = FILLORDER_MSB2LSB;
  std::uint16_t predictor = PREDICTOR_NONE;
  std::uint16_t bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) return false;
  // The predictor tag belongs to the codec, so it is asked for once the compression is known to be
  // Deflate.
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  if (fill_order != FILLORDER_MSB2LSB) return false;
  // libtiff swaps wider samples into this machine's order after inflating; that is left to it.
  if (bits != 8 && (bits != 16 || TIFFIsByteSwapped(tif) != 0)) return false;
  return predictor == PREDICTOR_NONE || predictor == PREDICTOR_HORIZONTAL;
}

bool DeflateRoute::read(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* out, std::size_t size,
                        std::size_t row_samples, std::size_t channels) {
  // Zero row_samples would divide by zero in undo_horizontal, and zero channels would add each
  // sample to itself.
  if (row_samples == 0 || channels == 0) return false;
  const std::uint64_t packed = TIFFGetStrileByteCount(tif, index);
  // No buffer beyond what the file could hold, whatever the directory claims.
  if (packed == 0 || packed > file_size_) return false;
  packed_.resize(static_cast<std::size_t>(packed));
  const tmsize_t got = tiled ? TIFFReadRawTile(tif, index, packed_.data(), static_cast<tmsize_t>(packed))
                             : TIFFReadRawStrip(tif, index, packed_.data(), static_cast<tmsize_t>(packed));
  if (got != static_cast<tmsize_t>(packed)) return false;
  // Failure returns before the predictor is undone, but `out` may already be partly written.
  if (inflater_.inflate(packed_, {out, size}) != Inflater::Outcome::Filled) return false;
  if (predictor_ == PREDICTOR_HORIZONTAL) {
    if (bits_ == 16) {
      undo_horizontal<std::uint16_t>(out, size, row_samples, channels);
    } else {
      undo_horizontal<std::uint8_t>(out, size, row_samples, channels);
    }
  }
  return true;
}

}  // namespace vistrel::imaging::detail
