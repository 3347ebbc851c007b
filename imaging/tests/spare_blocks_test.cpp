#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <vistrel/imaging/pixel_buffer.hpp>
#include <vistrel/imaging/spare_blocks.hpp>

namespace vistrel::imaging {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Every test starts with nothing kept and no fill, and leaves the process so.
class SpareBlocks : public ::testing::Test {
 protected:
  void TearDown() override {
    fill_pixel_buffers_with(0);
    keep_spare_blocks(0);
    back_fresh_blocks_with(FreshPages::Huge);
  }
};

bool all_equal(const PixelBuffer& buffer, std::uint8_t value) {
  return std::all_of(buffer.data(), buffer.data() + buffer.size(),
                     [&](std::uint8_t b) { return b == value; });
}

TEST_F(SpareBlocks, ALargeBlockLetGoServesTheNextLargeBufferOfAnySize) {
  keep_spare_blocks(64 * kMiB);
  struct Case {
    const char* what;
    std::size_t size;
  };
  // The block of the buffer before is taken every time: as it is, cut to a smaller size, grown.
  const Case cases[] = {{"the same size", 8 * kMiB}, {"smaller", 5 * kMiB}, {"larger", 20 * kMiB}};
  PixelBuffer first(8 * kMiB);
  ASSERT_NE(first.data(), nullptr);
  std::uint8_t* block = first.data();
  first = PixelBuffer();
  EXPECT_EQ(spare_block_bytes(), 8 * kMiB);
  for (const Case& c : cases) {
    PixelBuffer next(c.size);
    ASSERT_NE(next.data(), nullptr) << c.what;
    ASSERT_EQ(next.size(), c.size) << c.what;
    EXPECT_EQ(spare_block_bytes(), 0U) << c.what;
    if (c.size <= 8 * kMiB) {
      EXPECT_EQ(next.data(), block) << c.what;
    }
    // Every byte is there to be written and read back, a grown block's new end included.
    std::fill(next.data(), next.data() + next.size(), std::uint8_t{0xA5});
    EXPECT_TRUE(all_equal(next, 0xA5)) << c.what;
    block = next.data();
  }
}

// A small buffer leaves a block many times its size to a larger one: a decode's run buffers leave the
// block of the last file for the next file's bytes, which would otherwise take fresh pages.
TEST_F(SpareBlocks, ABlockManyTimesASmallBuffersSizeIsLeftForALargerOne) {
  keep_spare_blocks(128 * kMiB);
  PixelBuffer large(64 * kMiB);
  ASSERT_NE(large.data(), nullptr);
  std::uint8_t* block = large.data();
  large = PixelBuffer();
  const PixelBuffer small(5 * kMiB);
  ASSERT_NE(small.data(), nullptr);
  EXPECT_NE(small.data(), block);
  EXPECT_EQ(spare_block_bytes(), 64 * kMiB);
  const PixelBuffer next(60 * kMiB);
  EXPECT_EQ(next.data(), block);
  EXPECT_EQ(spare_block_bytes(), 0U);
}

TEST_F(SpareBlocks, WhatIsKeptStaysWithinTheLimitAndCanBeLetGo) {
  // Without a limit nothing is kept, and small buffers come from the heap, never from here.
  { const PixelBuffer lost(8 * kMiB); }
  { const PixelBuffer small(4096); }
  EXPECT_EQ(spare_block_bytes(), 0U);

  keep_spare_blocks(20 * kMiB);
  {
    const PixelBuffer a(8 * kMiB);
    const PixelBuffer b(8 * kMiB);
    const PixelBuffer c(8 * kMiB);
    const PixelBuffer too_large(24 * kMiB);
  }
  // Two of the three 8 MiB blocks fit; the one too large for the limit went back at once.
  EXPECT_EQ(spare_block_bytes(), 16 * kMiB);
  keep_spare_blocks(10 * kMiB);
  EXPECT_EQ(spare_block_bytes(), 8 * kMiB);
  release_spare_blocks();
  EXPECT_EQ(spare_block_bytes(), 0U);
  // The limit stays after the release.
  { const PixelBuffer again(8 * kMiB); }
  EXPECT_EQ(spare_block_bytes(), 8 * kMiB);
}

TEST_F(SpareBlocks, AZeroedBufferReadsZeroOnAKeptBlock) {
  keep_spare_blocks(64 * kMiB);
  {
    PixelBuffer written(8 * kMiB);
    std::fill(written.data(), written.data() + written.size(), std::uint8_t{0xFF});
  }
  const PixelBuffer zeroed = PixelBuffer::zeroed(8 * kMiB);
  ASSERT_NE(zeroed.data(), nullptr);
  EXPECT_EQ(spare_block_bytes(), 0U);  // it is the kept block
  EXPECT_TRUE(all_equal(zeroed, 0));
}

TEST_F(SpareBlocks, AFillMarksEveryNewBufferButZeroedOnes) {
  keep_spare_blocks(64 * kMiB);
  { const PixelBuffer to_keep(8 * kMiB); }
  fill_pixel_buffers_with(0x5A);
  const PixelBuffer kept(8 * kMiB);
  const PixelBuffer fresh(8 * kMiB);
  const PixelBuffer small(1000);
  EXPECT_TRUE(all_equal(kept, 0x5A));
  EXPECT_TRUE(all_equal(fresh, 0x5A));
  EXPECT_TRUE(all_equal(small, 0x5A));
  EXPECT_TRUE(all_equal(PixelBuffer::zeroed(8 * kMiB), 0));
  EXPECT_TRUE(all_equal(PixelBuffer::zeroed(1000), 0));
}

TEST_F(SpareBlocks, BuffersMadeOnManyThreadsNeverShareBytes) {
  keep_spare_blocks(64 * kMiB);
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<int> wrong(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &wrong] {
        for (int round = 0; round < kRounds; ++round) {
          PixelBuffer mine((5 + static_cast<std::size_t>((t + round) % 3)) * kMiB);
          if (mine.data() == nullptr) {
            ++wrong[t];
            continue;
          }
          const auto mark = static_cast<std::uint8_t>(t + 1);
          std::fill(mine.data(), mine.data() + mine.size(), mark);
          std::this_thread::yield();
          if (!all_equal(mine, mark)) ++wrong[t];
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_LE(spare_block_bytes(), 64 * kMiB);
}

// Bytes that are not pixels (a file's) take and give the same blocks as pixel buffers: a file read after
// a decode lands in the decode's block, and the file's block then serves the next decode.
TEST_F(SpareBlocks, OtherBytesShareTheBlocksOfPixelBuffers) {
  keep_spare_blocks(64 * kMiB);
  const std::uint8_t* decoded = nullptr;
  {
    const PixelBuffer pixels(12 * kMiB);
    decoded = pixels.data();
  }
  const SpareBlock file = take_spare_block(9 * kMiB + 1);
  ASSERT_EQ(file.data, decoded);
  EXPECT_EQ(file.capacity % 4096, 0U);
  EXPECT_GE(file.capacity, 9 * kMiB + 1);
  // Every byte of its capacity is the caller's (under AddressSanitizer: not marked as beyond a buffer).
  std::fill(file.data, file.data + file.capacity, std::uint8_t{0x3C});
  give_spare_block(file);
  EXPECT_EQ(spare_block_bytes(), file.capacity);
  const PixelBuffer next(12 * kMiB);
  EXPECT_EQ(next.data(), file.data);
  EXPECT_EQ(spare_block_bytes(), 0U);

  // Small ones come from the heap and go back there.
  const SpareBlock small = take_spare_block(1000);
  ASSERT_NE(small.data, nullptr);
  EXPECT_EQ(small.capacity, 1000U);
  give_spare_block(small);
  EXPECT_EQ(spare_block_bytes(), 0U);
  EXPECT_EQ(take_spare_block(0).data, nullptr);
}

// Whether the kernel was asked for huge pages for the mapping that holds `address` (its VmFlags in
// /proc/self/smaps hold "hg").
bool asks_for_huge_pages(const void* address) {
  std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  bool huge = false;
  char line[512];
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long begin = 0;
    unsigned long end = 0;
    if (std::sscanf(line, "%lx-%lx ", &begin, &end) == 2) {
      inside = begin <= at && at < end;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      huge = std::strstr(line, " hg") != nullptr;
      break;
    }
  }
  std::fclose(smaps);
  return huge;
}

TEST_F(SpareBlocks, FreshBlocksAskForHugePagesUnlessTheProcessSaysPlain) {
  if (::access("/sys/kernel/mm/transparent_hugepage", F_OK) != 0)
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  const PixelBuffer huge(8 * kMiB);
  ASSERT_NE(huge.data(), nullptr);
  EXPECT_TRUE(asks_for_huge_pages(huge.data()));
  back_fresh_blocks_with(FreshPages::Plain);
  const PixelBuffer plain(8 * kMiB);
  ASSERT_NE(plain.data(), nullptr);
  EXPECT_FALSE(asks_for_huge_pages(plain.data()));
}

}  // namespace
}  // namespace vistrel::imaging
