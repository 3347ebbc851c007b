#pragma once

#include <cstddef>
#include <cstdint>

namespace vistrel::imaging {

// Large pixel buffers (PixelBuffer) are blocks mapped from the kernel, and a fresh block costs a page
// fault and the kernel's clearing of every page the decoder then writes: for a 100 MB picture more than
// the copy of its pixels would, and on a virtual machine far more when the host has to back the pages
// again. A block that a buffer lets go can instead be kept, written pages and all, for the next buffer,
// which then starts on memory that is already there. Kept blocks are shared by all threads.
//
// Nothing is kept unless the process says how much may be: a program that must hold only what it shows
// between pictures keeps the default.

// Lets blocks that buffers let go of be kept for later buffers, as long as all the kept ones together
// take at most `limit` bytes (0, the default: every block goes back to the kernel at once). Lowering it
// lets go of kept blocks until they are within the new limit.
void keep_spare_blocks(std::size_t limit);

// Lets every kept block go back to the kernel now; the limit stays.
void release_spare_blocks();

// The bytes that kept blocks take now (their mapped lengths).
std::size_t spare_block_bytes();

// How a fresh block's pages are had. Huge (the default): the kernel is asked for transparent huge pages,
// which makes the first write several times cheaper, except on a virtual machine whose host has taken
// free memory back (free page reporting): there a fresh huge-page block costs 2 to 5 times as much as
// plain pages, which are Plain's. A program that keeps its blocks has few fresh ones and takes Huge; one
// that lets them go between steps, and so starts a step after a pause on fresh blocks, takes Plain. Kept
// blocks stay as they were had.
enum class FreshPages { Huge, Plain };
void back_fresh_blocks_with(FreshPages pages);

// A block of at least `size` bytes for bytes that are not pixels (a file's content), from where pixel
// buffers take theirs, so that a file read in a burst of steps lands in memory that a decode let go of,
// and its block serves the next decode once the file is let go. Below the size of a mapped block it
// comes from the heap. All `capacity` bytes are the caller's, with unspecified content. {} when no
// memory can be had or `size` is 0.
struct SpareBlock {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
};
SpareBlock take_spare_block(std::size_t size) noexcept;

// Gives back a block that take_spare_block gave, whole: kept as a pixel buffer's would be, or freed.
void give_spare_block(SpareBlock block) noexcept;

}  // namespace vistrel::imaging
