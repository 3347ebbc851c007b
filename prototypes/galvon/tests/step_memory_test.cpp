#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <vistrel/file_blocks.hpp>
#include <vistrel/imaging/spare_blocks.hpp>

#include "decode_picture.hpp"
#include "step_memory.hpp"
#include "window_support.hpp"

namespace galvon {
namespace {

using testing::encode;
using testing::process_until;

// The process as galvon sets it up, for one test; as the other tests have it afterwards.
class StepMemory : public ::testing::Test {
 protected:
  void SetUp() override { keep_step_memory(); }
  void TearDown() override {
    vistrel::imaging::keep_spare_blocks(0);
    vistrel::imaging::back_fresh_blocks_with(vistrel::imaging::FreshPages::Huge);
    vistrel::take_file_blocks_from(vistrel::heap_blocks());
    ::mallopt(M_MMAP_THRESHOLD, kHeapDefault);  // NOLINT(concurrency-mt-unsafe): the test's threads are done
    ::mallopt(M_TRIM_THRESHOLD, kHeapDefault);  // NOLINT(concurrency-mt-unsafe)
  }

  static constexpr int kHeapDefault = 128 * 1024;  // glibc's threshold for both
};

// The sanitizers' allocators hold freed memory back from the next allocations, and heap settings are
// not theirs to take.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainHeap = false;
#else
constexpr bool kPlainHeap = true;
#endif

long page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A step's large blocks stay for the next step once its picture is drawn, and go once the picture has
// rested on screen: then galvon holds only the picture and its file.
TEST_F(StepMemory, WhatAStepTookIsKeptUntilThePictureRests) {
  AppWindow window(initial_viewer());
  std::size_t kept_when_drawn = 0;
  window.painted = [&] {
    if (window.pictures().size() > 0) kept_when_drawn = vistrel::imaging::spare_block_bytes();
  };
  window.show();
  // Its rows inflated take a block of 2000 * 3 + 1 bytes a row, 12 MB.
  QImage picture(2000, 2000, QImage::Format_RGB32);
  picture.fill(QColor(200, 120, 40));
  window.dispatch(ImageLoaded{make_image_handle(encode(picture, "PNG"))});
  ASSERT_TRUE(process_until([&] { return kept_when_drawn > 0; }));
  EXPECT_GE(kept_when_drawn, std::size_t{12'000'000});
  EXPECT_TRUE(process_until([] { return vistrel::imaging::spare_block_bytes() == 0; }, 4 * kRestMs + 2000));
}

// A small picture's buffers are all below the blocks' size, from the heap: the step after one onto a
// picture as large finds them there instead of faulting in fresh pages for each.
TEST_F(StepMemory, AStepOntoASmallPictureFindsItsBuffersInMemory) {
  if (!kPlainHeap) GTEST_SKIP() << "the sanitizers' heap keeps freed memory from the next allocations";
  // Noise, so that its rows are 2.9 MB inflated (below a block) and the filter has work on every thread.
  QImage picture(1200, 800, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
    QRandomGenerator::global()->fillRange(row, picture.width());
  }
  const std::vector<std::uint8_t> bytes = encode(picture, "PNG");
  const QSize fit(600, 400);
  ASSERT_FALSE(decode_picture(bytes, fit).image.isNull());
  const long before = page_faults();
  ASSERT_FALSE(decode_picture(bytes, fit).image.isNull());
  const long faults = page_faults() - before;
  // Faulted in afresh, its buffers (the rows, the filter's runs and bands) take about 1800 pages; the
  // few hundred faults left are those of the filter's new threads.
  EXPECT_LT(faults, 800) << faults << " page faults in the second step";
}

}  // namespace
}  // namespace galvon
