#pragma once

// Deflate strips and tiles inflated straight through libdeflate, which demands that a stream fill its
// buffer exactly. libtiff 4.5 hands whole strips to libdeflate too, but takes its "insufficient space"
// for success with most of the strip unwritten, so the decoder has libtiff inflate through zlib and
// keeps this faster route for the layouts where libtiff would add nothing but the inflate.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tiffio.h>

#include "inflate.hpp"

namespace vistrel::imaging::detail {

class DeflateRoute {
 public:
  // For `tif`, a file of `file_size` bytes, which suits() must have accepted.
  DeflateRoute(TIFF* tif, std::uint64_t file_size);
  DeflateRoute(const DeflateRoute&) = delete;
  DeflateRoute& operator=(const DeflateRoute&) = delete;
  ~DeflateRoute() = default;

  // Whether strips or tiles of `tif` can take this route: Deflate, bits in the usual order, no
  // predictor or the horizontal one on 8-bit samples or 16-bit samples in this machine's byte order.
  static bool suits(TIFF* tif);

  // Inflates strip or tile `index` into `out`, `size` bytes, which the stream must fill exactly, then
  // undoes the horizontal predictor over rows of `row_samples` samples, `channels` to a pixel. False when
  // it did not: the caller then reads it through libtiff, whose messages say what is wrong.
  bool read(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* out, std::size_t size,
            std::size_t row_samples, std::size_t channels);

 private:
  Inflater inflater_;
  std::uint64_t file_size_ = 0;
  std::uint16_t predictor_ = PREDICTOR_NONE;
  std::uint16_t bits_ = 8;
  std::vector<std::uint8_t> packed_;
};

}  // namespace vistrel::imaging::detail
