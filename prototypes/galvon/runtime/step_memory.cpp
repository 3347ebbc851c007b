#include "step_memory.hpp"
#include <QThreadPool>

#include <malloc.h>

#include <vistrel/file_blocks.hpp>
#include <vistrel/imaging/spare_blocks.hpp>

namespace galvon {
namespace {

constexpr int kLargestHeapThreshold = 32 << 20;  // glibc's upper bound on 64-bit machines

}  // namespace

void keep_step_memory() {
  vistrel::imaging::back_fresh_blocks_with(vistrel::imaging::FreshPages::Plain);
  vistrel::imaging::keep_spare_blocks(kKeptStepBytes);
  // What the heap frees is kept through a burst like the blocks; at rest malloc_trim lets it go. By
  // default it hands its free top back at once and maps anything over a threshold afresh each time, so
  // that every step onto a small picture faulted in fresh pages for its buffers (about 1800 for a
  // 1-megapixel PNG, 3 ms). The threshold is the largest glibc takes: libraries' buffers below it (a
  // progressive JPEG's coefficients, a WebP's rows) are served from the heap, as its own rule would serve
  // them after the first step.
  // One arena for every thread: what the filter's threads of one step free is there for those of the
  // next, which would otherwise take other arenas and each keep memory of its own (up to 9 MiB more at
  // the peak of a 1-megapixel TIFF). Set before the window and its work start.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptStepBytes));
  // NOLINTEND(concurrency-mt-unsafe)
  vistrel::take_file_blocks_from({[](std::size_t size, std::size_t& capacity) noexcept {
                                    const vistrel::imaging::SpareBlock block =
                                        vistrel::imaging::take_spare_block(size);
                                    capacity = block.capacity;
                                    return block.data;
                                  },
                                  [](std::uint8_t* block, std::size_t capacity) noexcept {
                                    vistrel::imaging::give_spare_block({block, capacity});
                                  }});
}

void let_go_of_step_memory() {
  QThreadPool::globalInstance()->start([] {
    vistrel::imaging::release_spare_blocks();
    // The heap keeps what its threads freed (the filter's bands on threads of their own) for them to take
    // again; at rest that goes back too.
    ::malloc_trim(0);
  });
}

}  // namespace galvon
