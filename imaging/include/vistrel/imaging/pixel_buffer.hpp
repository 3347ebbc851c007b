#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vistrel::imaging {

// An uninitialised, owned block of pixel bytes. Large blocks come straight from the kernel and ask for
// transparent huge pages, which cuts the page-fault cost of a fresh 100 MB picture several times over.
// Move-only; an empty buffer has a null data().
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Allocates `size` bytes. An empty buffer on allocation failure: check data() when size > 0.
  explicit PixelBuffer(std::size_t size);
  // Allocates `size` bytes that all read as zero. Large blocks are fresh mappings, which are zero
  // already: their pages cost nothing until written, so a picture that is mostly left blank (a
  // run-length coded bitmap that ends early) is not paid for in full. Empty on allocation failure.
  static PixelBuffer zeroed(std::size_t size);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // came from mmap rather than the heap
};

}  // namespace vistrel::imaging
