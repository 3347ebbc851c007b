#pragma once

#include <cstddef>
#include <cstdint>

namespace vistrel::imaging::detail {

// A mapped block of `capacity` bytes. `fresh`: its pages are the kernel's new ones and read as zero
// (nothing was written or filled into them).
struct Block {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  bool fresh = false;
};

// The blocks below this size come from the heap, which is as fast for them.
inline constexpr std::size_t kMappedBlockBytes = std::size_t{4} << 20;

// A block of at least `size` bytes (size >= kMappedBlockBytes): a kept block where there is one (cut
// to size, or grown with its pages moved along), else a fresh mapping; each asks for transparent huge
// pages. Its capacity is `size` rounded up to whole pages. Filled as fill_pixel_buffers_with says.
// {} when no memory can be had.
Block take_block(std::size_t size);

// Gives back a block that take_block gave: kept while the limit allows, else unmapped.
void give_block(Block block) noexcept;

// The byte every new pixel buffer is filled with, or -1 when buffers are not filled.
int pixel_buffer_fill() noexcept;

}  // namespace vistrel::imaging::detail
