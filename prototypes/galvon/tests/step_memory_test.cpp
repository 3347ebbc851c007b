#include <QImage>

#include <gtest/gtest.h>

#include <vistrel/file_blocks.hpp>
#include <vistrel/imaging/spare_blocks.hpp>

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
  }
};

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

}  // namespace
}  // namespace galvon
