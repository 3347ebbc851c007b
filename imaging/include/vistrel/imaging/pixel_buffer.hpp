#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vistrel::imaging {

// An uninitialised, owned block of pixel bytes. Large blocks come straight from the kernel and ask for
// transparent huge pages, which cuts the page-fault cost of a fresh 100 MB picture several times over;
// a large block let go may be kept for the next large buffer (spare_blocks.hpp). Move-only; an empty
// buffer has a null data().
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Allocates `size` bytes, whose content is unspecified (a kept block holds what was last written to
  // it). An empty buffer on allocation failure: check data() when size > 0.
  explicit PixelBuffer(std::size_t size);
  // Allocates `size` bytes that all read as zero. A fresh large block is zero already: its pages cost
  // nothing until written, so a picture that is mostly left blank (a run-length coded bitmap that ends
  // early) is not paid for in full; a kept one is cleared here. Empty on allocation failure.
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
  PixelBuffer(std::size_t size, bool zero);
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // the length of the mapping it came from; 0: it came from the heap
};

// For checks that no decoder hands on a byte it never wrote: from now on every new buffer, large or
// small, fresh or kept, is first filled with the low byte of `fill` (0: buffers are not filled, the
// default). zeroed buffers still read as zero. Meant for tests and fuzz targets, and not to be called
// while other threads make buffers.
void fill_pixel_buffers_with(int fill);

}  // namespace vistrel::imaging
