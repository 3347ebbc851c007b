/*
 * Owns a block of bytes taken from malloc or, from 4 MiB up, from an anonymous mmap. mapped_
 * records which, so that release, shared by the destructor and move assignment, gives the block
 * back the matching way. A failed allocation throws nothing and leaves the buffer empty, so
 * callers must test data() for null.
 */
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>

#include <vistrel/imaging/pixel_buffer.hpp>

namespace vistrel::imaging {
namespace {

// Below this the heap is as fast; above it a private mapping can be backed by huge pages.
constexpr std::size_t kMapThreshold = std::size_t{4} << 20;

}  // namespace

PixelBuffer::PixelBuffer(std::size_t size) {
  if (size == 0) return;
  if (size >= kMapThreshold) {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    ::madvise(block, size, MADV_HUGEPAGE);  // advice only: fine if the kernel declines
    data_ = static_cast<std::uint8_t*>(block);
    mapped_ = true;
  } else {
    data_ = static_cast<std::uint8_t*>(std::malloc(size));  // NOLINT(cppcoreguidelines-no-malloc)
    if (data_ == nullptr) return;
  }
  size_ = size;
}

PixelBuffer PixelBuffer::zeroed(std::size_t size) {
  PixelBuffer buffer(size);
  // Anonymous mappings arrive zero-filled, so only heap blocks need clearing, and a mapping's
  // pages stay untouched until they are used.
  if (!buffer.mapped_ && buffer.data_ != nullptr) std::memset(buffer.data_, 0, size);
  return buffer;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    // The old block must go before data_ is overwritten; in a self-move this would free the very
    // block being kept, hence the check.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() {
  release();
}

void PixelBuffer::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);  // NOLINT(cppcoreguidelines-no-malloc)
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace vistrel::imaging
