#include <chrono>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/dialog.hpp"
#include "tests/fixtures.hpp"
#include "tests/headless_frame.hpp"
#include "tests/support/await.hpp"
#include "tests/support/child_process.hpp"

namespace orlisk {
namespace {

using testing::collect_dialog;
using testing::HeadlessFrames;
using testing::TempFolder;
namespace fs = std::filesystem;
using Answer = std::optional<fs::path>;

TEST(Dialog, ARunningWorkerAsksForFramesAndItsFolderIsLoadedOnceItEnds) {
  TempFolder dir;
  dir.png("one.png", 2, 2);
  dir.png("two.png", 2, 2);
  HeadlessFrames frames;
  Viewer v;
  std::promise<Answer> answer;
  // A shared_future can be copied, so the lambda capturing it can be too; a plain future would
  // make it move-only.
  std::shared_future<Answer> given = answer.get_future().share();
  open_folder_dialog_with(v, [given] { return given.get(); });
  EXPECT_EQ(v.state.status, "Opening dialog...");
  frames.frame(v);
  frames.frame(v, {.l = true});  // the window goes on reacting while the dialog is open
  EXPECT_TRUE(v.dialog.has_value());
  EXPECT_EQ(frames.repaint_after, std::chrono::milliseconds(50));

  // Until this call the worker blocks in given.get(), so the frames above are sure to find it
  // unfinished.
  answer.set_value(dir.path());
  collect_dialog(frames, v);
  EXPECT_EQ(v.state.status, "one.png  (1/2)");
  EXPECT_TRUE(v.texture.has_value());
  frames.frame(v);
  EXPECT_FALSE(frames.repaint_after.has_value());  // nothing runs: no more repaints on its behalf
}

TEST(Dialog, NoFolderOrAFailedWorkerSaysCancelledAndKeepsTheListAndPicture) {
  TempFolder dir;
  dir.png("one.png", 2, 2);
  dir.png("two.png", 2, 2);
  HeadlessFrames frames;
  const std::function<Answer()> bodies[] = {
      [] { return Answer(); },
      []() -> Answer { throw std::runtime_error("the picker broke"); },
  };
  for (const auto& body : bodies) {
    Viewer v;
    open_folder_dialog_with(v, [&dir] { return Answer(dir.path()); });
    collect_dialog(frames, v);
    // Moves off the first entry, so that a reload or a reset to index 0 would show up in the
    // checks below.
    frames.frame(v, {.l = true});
    ASSERT_EQ(v.state.status, "two.png  (2/2)");
    const auto shown = v.texture;

    open_folder_dialog_with(v, body);
    collect_dialog(frames, v);
    EXPECT_EQ(v.state.status, "Cancelled");
    EXPECT_EQ(v.state.paths.size(), 2U);
    EXPECT_EQ(v.state.index, 1U);
    EXPECT_EQ(v.texture, shown);
  }
}

TEST(Dialog, OnlyTheWorkerStartedLastIsCollected) {
  TempFolder first;
  first.png("first.png", 2, 2);
  TempFolder second;
  second.png("second.png", 2, 2);
  HeadlessFrames frames;
  Viewer v;
  std::promise<void> release_second;
  std::shared_future<void> released = release_second.get_future().share();
  open_folder_dialog_with(v, [&first] { return Answer(first.path()); });
  // With the first answer known to be ready, the empty list below means it was passed over, not
  // merely late.
  ASSERT_TRUE(vistrel::testing::await_result(v.dialog->result));
  open_folder_dialog_with(v, [&second, released] {
    released.wait();
    return Answer(second.path());
  });
  // The first worker has finished; the frame looks only at the second.
  frames.frame(v);
  EXPECT_TRUE(v.state.paths.empty());
  release_second.set_value();
  collect_dialog(frames, v);
  ASSERT_EQ(v.state.paths.size(), 1U);
  EXPECT_EQ(v.state.paths[0].filename(), "second.png");
}

// No more processes for this user: creating the worker thread fails with EAGAIN. Root is not held to the
// limit, so the child becomes nobody first.
void open_dialog_without_threads() {
  // A silent exit lacks the expected message, so a failed switch of user fails the death test
  // instead of passing it.
  if (!vistrel::testing::become_nobody()) ::_exit(3);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_NPROC, &none);
  Viewer v;
  open_folder_dialog_with(v, [] { return Answer(); });
}

TEST(DialogDeathTest, AThreadThatCannotBeCreatedStopsTheProgram) {
  // This style runs the test binary afresh for the child, which therefore inherits no threads from
  // earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(open_dialog_without_threads(),
               "failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)");
}

}  // namespace
}  // namespace orlisk
