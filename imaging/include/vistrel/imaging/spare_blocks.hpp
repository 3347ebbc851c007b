#pragma once

#include <cstddef>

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

}  // namespace vistrel::imaging
