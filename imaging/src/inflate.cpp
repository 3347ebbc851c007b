#include "inflate.hpp"

#include <libdeflate.h>

namespace vistrel::imaging::detail {

Inflater::Inflater() noexcept : decompressor_(libdeflate_alloc_decompressor()) {}

Inflater::~Inflater() {
  libdeflate_free_decompressor(decompressor_);
}

Inflater::Outcome Inflater::inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  if (decompressor_ == nullptr) return Outcome::NoMemory;
  std::size_t used = 0;
  std::size_t written = 0;
  switch (libdeflate_zlib_decompress_ex(decompressor_, in.data(), in.size(), out.data(), out.size(), &used,
                                        &written)) {
    case LIBDEFLATE_SUCCESS:
      return written == out.size() ? Outcome::Filled : Outcome::Short;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return Outcome::Overflow;
    default:
      return Outcome::Damaged;
  }
}

}  // namespace vistrel::imaging::detail
