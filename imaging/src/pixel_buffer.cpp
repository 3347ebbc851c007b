/*
 * Owns a run of bytes, from malloc when small and from the block pool at kMappedBlockBytes and
 * above. mapped_ keeps the pool block's capacity, or 0 for malloc memory, and release goes by it.
 * A failed allocation leaves null data and size 0 instead of throwing.
 */
#include <cstdlib>
#include <cstring>
#include <utility>

#include <vistrel/imaging/pixel_buffer.hpp>

#include "block_pool.hpp"

namespace vistrel::imaging {

PixelBuffer::PixelBuffer(std::size_t size) : PixelBuffer(size, false) {}

PixelBuffer::PixelBuffer(std::size_t size, bool zero) {
  if (size == 0) return;
  if (size >= detail::kMappedBlockBytes) {
    const detail::Block block = detail::take_block(size);
    if (block.data == nullptr) return;
    data_ = block.data;
    mapped_ = block.capacity;
    // A fresh block is taken as zero already, so only a reused one is cleared.
    if (zero && !block.fresh) std::memset(data_, 0, size);
  } else {
    data_ = static_cast<std::uint8_t*>(std::malloc(size));  // NOLINT(cppcoreguidelines-no-malloc)
    if (data_ == nullptr) return;
    if (zero) {
      std::memset(data_, 0, size);
    } else if (const int fill = detail::pixel_buffer_fill(); fill >= 0) {
      // A negative fill leaves malloc's bytes as they came.
      std::memset(data_, fill, size);
    }
  }
  size_ = size;
}

PixelBuffer PixelBuffer::zeroed(std::size_t size) {
  return {size, true};
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() {
  release();
}

void PixelBuffer::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ != 0) {
    // The pool gets back the full capacity, not size_, and the block is no longer fresh.
    detail::give_block({data_, mapped_, false});
  } else {
    std::free(data_);  // NOLINT(cppcoreguidelines-no-malloc)
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace vistrel::imaging
