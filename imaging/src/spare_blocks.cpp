#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <vistrel/imaging/spare_blocks.hpp>

#include "block_pool.hpp"

namespace vistrel::imaging {
namespace detail {
namespace {

// Blocks are whole pages; not whole huge pages, whose last one would be backed in full by the kernel
// however little of it a picture takes.
constexpr std::size_t kPage = 4096;
// A step of a viewer lets go of a few blocks at most (the stored rows, the RGBA8 copy, a band or two).
constexpr std::size_t kMostKept = 8;

// A block is cut for a buffer down to an eighth of it at most. A smaller factor would leave whole the
// blocks that are cut to about the size they are needed at (a file's block taken for a decode's whole
// picture), each beside a fresh buffer: more memory kept than the cut leaves.
constexpr std::size_t kMostCut = 8;

// Trivially destructible, so that buffers let go of while the process ends still find it.
struct Pool {
  std::mutex mutex;
  std::array<Block, kMostKept> kept{};  // the most recently given last
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::size_t limit = 0;
};

constinit Pool pool;                           // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
constinit std::atomic<int> fill{-1};           // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
constinit std::atomic<bool> huge_pages{true};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The blocks that must go for the limit to hold, taken out of the pool (oldest first); the caller
// holds the lock and unmaps them after letting it go.
struct Evicted {
  std::array<Block, kMostKept + 1> blocks{};
  std::size_t count = 0;
};

void evict_oldest(Pool& p, Evicted& out) {
  out.blocks[out.count++] = p.kept[0];
  p.bytes -= p.kept[0].capacity;
  for (std::size_t i = 1; i < p.count; ++i)
    p.kept[i - 1] = p.kept[i];
  p.kept[--p.count] = {};
}

// Under AddressSanitizer a kept block, and the end of a block past its buffer's size, are poisoned, so
// that a decoder reading or writing beyond its buffer into them is reported; the marks go before the
// memory goes back to the kernel, which may map it again for anything. (No-ops in other builds.)
void poison(std::uint8_t* data, std::size_t size) noexcept {
  ASAN_POISON_MEMORY_REGION(data, size);
}

void unpoison(std::uint8_t* data, std::size_t size) noexcept {
  ASAN_UNPOISON_MEMORY_REGION(data, size);
}

void unmap(const Block& block) noexcept {
  if (block.data == nullptr) return;
  unpoison(block.data, block.capacity);
  ::munmap(block.data, block.capacity);
}

void unmap(const Evicted& evicted) noexcept {
  for (std::size_t i = 0; i < evicted.count; ++i)
    unmap(evicted.blocks[i]);
}

void ask_for_huge_pages(const Block& block) noexcept {
  if (!huge_pages.load(std::memory_order_relaxed)) return;
  ::madvise(block.data, block.capacity, MADV_HUGEPAGE);  // advice only: fine if the kernel declines
}

Block fresh_block(std::size_t capacity) {
  void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return {};
  Block block{static_cast<std::uint8_t*>(data), capacity, true};
  ask_for_huge_pages(block);
  return block;
}

// The kept block closest to `capacity`: the smallest that holds it, else the largest (grown, its pages
// come along). {} when none is kept, or when the closest is more than kMostCut times as large: cut down,
// nearly all its pages would go back to the kernel, and the larger buffer that could have had them (the
// next file's bytes, after a decode's run buffers took the last file's block) would take fresh ones.
Block take_kept(std::size_t capacity) {
  const std::scoped_lock lock(pool.mutex);
  if (pool.count == 0) return {};
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < pool.count; ++i) {
    const std::size_t have = pool.kept[i].capacity;
    const std::size_t best = pool.kept[chosen].capacity;
    const bool fits = have >= capacity;
    const bool best_fits = best >= capacity;
    if (fits ? (!best_fits || have < best) : (!best_fits && have > best)) chosen = i;
  }
  if (pool.kept[chosen].capacity / kMostCut > capacity) return {};
  const Block block = pool.kept[chosen];
  pool.bytes -= block.capacity;
  for (std::size_t i = chosen + 1; i < pool.count; ++i)
    pool.kept[i - 1] = pool.kept[i];
  pool.kept[--pool.count] = {};
  return block;
}

// `block` with exactly `capacity` bytes: a longer one gives its tail back, a shorter one is grown.
Block resized(Block block, std::size_t capacity) {
  unpoison(block.data, block.capacity);
  if (block.capacity > capacity) {
    ::munmap(block.data + capacity, block.capacity - capacity);
  } else if (block.capacity < capacity) {
    void* moved = ::mremap(block.data, block.capacity, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
      unmap(block);
      return fresh_block(capacity);
    }
    block.data = static_cast<std::uint8_t*>(moved);
  }
  block.capacity = capacity;
  ask_for_huge_pages(block);
  return block;
}

}  // namespace

Block take_block(std::size_t size) {
  if (size > SIZE_MAX - kPage) return {};
  const std::size_t capacity = (size + kPage - 1) / kPage * kPage;
  Block block = take_kept(capacity);
  block = block.data != nullptr ? resized(block, capacity) : fresh_block(capacity);
  if (block.data == nullptr) return {};
  poison(block.data + size, block.capacity - size);
  if (const int byte = pixel_buffer_fill(); byte >= 0) {
    std::memset(block.data, byte, size);
    block.fresh = false;
  }
  return block;
}

void give_block(Block block) noexcept {
  if (block.data == nullptr) return;
  block.fresh = false;
  poison(block.data, block.capacity);
  Evicted evicted;
  {
    const std::scoped_lock lock(pool.mutex);
    if (block.capacity <= pool.limit) {
      while (pool.count == kMostKept || pool.bytes + block.capacity > pool.limit)
        evict_oldest(pool, evicted);
      pool.kept[pool.count++] = block;
      pool.bytes += block.capacity;
    } else {
      evicted.blocks[evicted.count++] = block;
    }
  }
  unmap(evicted);
}

int pixel_buffer_fill() noexcept {
  return fill.load(std::memory_order_relaxed);
}

}  // namespace detail

void keep_spare_blocks(std::size_t limit) {
  detail::Evicted evicted;
  {
    const std::scoped_lock lock(detail::pool.mutex);
    detail::pool.limit = limit;
    while (detail::pool.bytes > limit)
      detail::evict_oldest(detail::pool, evicted);
  }
  detail::unmap(evicted);
}

void release_spare_blocks() {
  detail::Evicted evicted;
  {
    const std::scoped_lock lock(detail::pool.mutex);
    while (detail::pool.count > 0)
      detail::evict_oldest(detail::pool, evicted);
  }
  detail::unmap(evicted);
}

std::size_t spare_block_bytes() {
  const std::scoped_lock lock(detail::pool.mutex);
  return detail::pool.bytes;
}

void back_fresh_blocks_with(FreshPages pages) {
  detail::huge_pages.store(pages == FreshPages::Huge, std::memory_order_relaxed);
}

SpareBlock take_spare_block(std::size_t size) noexcept {
  if (size == 0) return {};
  if (size < detail::kMappedBlockBytes) {
    auto* data = static_cast<std::uint8_t*>(std::malloc(size));  // NOLINT(cppcoreguidelines-no-malloc)
    return data == nullptr ? SpareBlock{} : SpareBlock{data, size};
  }
  const detail::Block block = detail::take_block(size);
  if (block.data == nullptr) return {};
  // take_block marks the end past `size` as no buffer's; here it is the caller's too.
  detail::unpoison(block.data, block.capacity);
  return {block.data, block.capacity};
}

void give_spare_block(SpareBlock block) noexcept {
  if (block.data == nullptr) return;
  // Only mapped blocks are that large (take_block rounds up, never down).
  if (block.capacity < detail::kMappedBlockBytes) {
    std::free(block.data);  // NOLINT(cppcoreguidelines-no-malloc)
    return;
  }
  detail::give_block({block.data, block.capacity, false});
}

void fill_pixel_buffers_with(int byte) {
  detail::fill.store(byte == 0 ? -1 : (byte & 0xFF), std::memory_order_relaxed);
}

}  // namespace vistrel::imaging
