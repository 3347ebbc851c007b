/*
 * Holds one libdeflate decompressor for the object's life and maps its results to an Outcome; a
 * failed allocation only shows up as NoMemory on inflate.
 */
#include "inflate.hpp"

#include <libdeflate.h>

namespace vistrel::imaging::detail {

Inflater::Inflater() noexcept : decompressor_(libdeflate_alloc_decompressor()) {}

Inflater::~Inflater() {
  libdeflate_free_decompressor(decompressor_);
}

Inflater::Outcome Inflater::inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  if (decompressor_ == nullptr) return Outcome::NoMemory;
  // libdeflate stops at the end of the stream, whatever follows it.
  std::size_t written = 0;
  switch (libdeflate_zlib_decompress(decompressor_, in.data(), in.size(), out.data(), out.size(), &written)) {
    // Because written is passed, libdeflate counts a stream shorter than out as success, so the
    // sizes are compared here.
    case LIBDEFLATE_SUCCESS:
      return written == out.size() ? Outcome::Filled : Outcome::Short;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return Outcome::Overflow;
    default:
      return Outcome::Damaged;
  }
}

}  // namespace vistrel::imaging::detail
