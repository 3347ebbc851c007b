/*
 * Drives the viewer's list, index, status text and loading flag through the free functions that
 * change a ViewerState, with no files read. A scan replaces the list, a step moves the index, and
 * a load is begun and then finished or failed, each leaving a status text behind. The tests pin
 * which fields each call may touch, above all when the list is empty and the index points at
 * nothing.
 */
#include <gtest/gtest.h>

#include <vistrel/viewer_state.hpp>

namespace vistrel {
namespace {

// Names count from 0 while shown positions count from 1, so img11.png is 12/12 in a list of 12.
ImageList list_of(int n) {
  ImageList list;
  for (int i = 0; i < n; ++i)
    list.emplace_back("/pics/img" + std::to_string(i) + ".png");
  return list;
}

TEST(StepIndex, WrapsAtBothEnds) {
  struct Case {
    int count;
    std::uint64_t index;
    int step;
    bool changed;
    std::uint64_t after;
  };
  // With five images, 4 + 1 wraps to 0 and 0 - 1 to 4, although the index is unsigned. A single
  // image steps onto itself, which counts as no change. An empty list has nothing to wrap around,
  // so even a stale index of 7 stays.
  const Case cases[] = {
      {5, 4, +1, true, 0},  {5, 0, -1, true, 4},  {5, 2, +1, true, 3},  {5, 2, -1, true, 1},
      {2, 0, -1, true, 1},  {2, 1, +1, true, 0},  {1, 0, +1, false, 0}, {1, 0, -1, false, 0},
      {0, 0, +1, false, 0}, {0, 7, -1, false, 7},
  };
  for (const auto& c : cases) {
    ViewerState v{list_of(c.count), c.index, "before", false};
    EXPECT_EQ(step_index(v, c.step), c.changed) << c.count << ' ' << c.index << ' ' << c.step;
    EXPECT_EQ(v.index, c.after);
    EXPECT_EQ(v.status, "before");  // a step alone never touches the status
    EXPECT_FALSE(v.loading);
  }
}

TEST(ApplyScan, AdoptsNonEmptyListsAndKeepsStateForEmptyOnes) {
  ViewerState v{list_of(3), 2, "img2.png  (3/3)", false};
  EXPECT_TRUE(apply_scan(v, list_of(12)));
  EXPECT_EQ(v.paths.size(), 12u);
  EXPECT_EQ(v.index, 0u);
  EXPECT_EQ(v.status, "img2.png  (3/3)");  // the load that follows sets the text

  // A non-zero index shows that the empty scan keeps it rather than resetting it to 0.
  v.index = 5;
  EXPECT_FALSE(apply_scan(v, {}));
  EXPECT_TRUE(v.paths.empty());
  EXPECT_EQ(v.index, 5u);
  EXPECT_EQ(v.status, "No images in that folder");
  EXPECT_FALSE(step_index(v, +1));
  EXPECT_FALSE(begin_load(v));
  EXPECT_EQ(v.status, "No images in that folder");
}

TEST(Load, BeginAndFinishSetTheLoadingAndPositionTexts) {
  ViewerState v;
  ASSERT_TRUE(apply_scan(v, list_of(12)));
  const auto path = begin_load(v);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/pics/img0.png");
  EXPECT_TRUE(v.loading);
  EXPECT_EQ(v.status, "Loading img0.png");

  v.paths.clear();  // the copy is independent of the list
  EXPECT_EQ(*path, "/pics/img0.png");
  v.paths = list_of(12);

  finish_load(v);
  EXPECT_FALSE(v.loading);
  EXPECT_EQ(v.status, "img0.png  (1/12)");

  // The position text follows the index at the time of finishing, not the one the load began with.
  v.index = 11;
  finish_load(v);
  EXPECT_EQ(v.status, "img11.png  (12/12)");
}

TEST(Load, FinishingWhileTheIndexIsOutOfRangeKeepsTheStatus) {
  ViewerState v{list_of(3), 2, {}, false};
  ASSERT_TRUE(begin_load(v));
  // The folder turns out empty while img2.png is loading, leaving index 2 past the end. Finishing
  // must still clear the flag, but has no name to show.
  ASSERT_FALSE(apply_scan(v, {}));
  finish_load(v);
  EXPECT_FALSE(v.loading);
  EXPECT_EQ(v.status, "No images in that folder");
}

TEST(Load, AFailedLoadShowsTheFrontEndsTextAndKeepsTheList) {
  ViewerState v;
  ASSERT_TRUE(apply_scan(v, list_of(3)));
  // From index 0 of three this wraps to 2, the index the failure must keep.
  ASSERT_TRUE(step_index(v, -1));
  ASSERT_TRUE(begin_load(v));
  fail_load(v, "Failed to read: Permission denied (os error 13)");
  EXPECT_FALSE(v.loading);
  EXPECT_EQ(v.status, "Failed to read: Permission denied (os error 13)");
  EXPECT_EQ(v.index, 2U);
  EXPECT_EQ(v.paths, list_of(3));
}

TEST(StatusTexts, TheDialogAndTheFrontEndsOwnTextsChangeOnlyTheStatus) {
  ViewerState v;
  ASSERT_TRUE(apply_scan(v, list_of(2)));
  ASSERT_TRUE(begin_load(v));
  begin_folder_dialog(v);
  EXPECT_EQ(v.status, "Opening dialog...");
  cancel_folder_dialog(v);
  EXPECT_EQ(v.status, "Cancelled");
  set_status(v, "Error: x");
  EXPECT_EQ(v.status, "Error: x");
  EXPECT_TRUE(v.loading);  // the load that was running still is
  EXPECT_EQ(v.index, 0U);
  EXPECT_EQ(v.paths.size(), 2U);
}

TEST(StatusTexts, NameFilesByTheirLastComponentWithReplacementCharacters) {
  EXPECT_EQ(display_name("/a/b/caf\xE9.png"), "caf\xEF\xBF\xBD.png");
  EXPECT_EQ(loading_status("/a/b/caf\xE9.png"), "Loading caf\xEF\xBF\xBD.png");
  EXPECT_EQ(progress_status("/a/b/caf\xE9.png", 0, 3), "caf\xEF\xBF\xBD.png  (1/3)");
  EXPECT_EQ(progress_status("/x/c.png", 2, 3), "c.png  (3/3)");
  EXPECT_EQ(progress_status("/x/c.png", 1233, 100000), "c.png  (1234/100000)");
  EXPECT_EQ(display_name("/"), "");
  // A path ending in ".." has no name, whereas a trailing "." is skipped, as in the last case.
  EXPECT_EQ(loading_status("a/.."), "Loading ");
  EXPECT_EQ(progress_status("/", 0, 1), "  (1/1)");
  EXPECT_EQ(display_name("pics/x.jpg/."), "x.jpg");
}

}  // namespace
}  // namespace vistrel
