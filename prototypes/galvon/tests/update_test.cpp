/*
 * Drives update by hand, without a window or threads: a test sends a message, inspects the viewer,
 * and runs the returned task's job only when it wants the result to arrive. Feeding that result
 * back through update completes the cycle. Because a job does nothing until it is run, tests can
 * leave reads pending, drop them or finish them out of order. The files are real ones in a
 * temporary folder, each with its own content, so the bytes in the viewer tell which read was
 * applied.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tasks.hpp"
#include "tests/support/temp_folder.hpp"
#include "update.hpp"

namespace galvon {
namespace {

using vistrel::testing::TempFolder;

// Runs the task's job inline, as the runtime would on a worker thread.
Message run_job(Task& task) {
  // The function returns a value, so it cannot use ASSERT. The throw makes a missing job fail the
  // test instead of dereferencing null.
  Job* job = task.job();
  if (!job) throw std::logic_error("the task holds no job");
  return job->run();
}

// The marker keeps a missing picture apart from one read from an empty file, which gives an empty
// string.
std::string bytes_of(const SharedImage& image) {
  return image ? std::string(image->bytes.begin(), image->bytes.end()) : std::string("<none>");
}

RawEvent press(std::string text, Modifiers modifiers = {}) {
  return KeyPressed{CharacterKey{std::move(text)}, modifiers};
}

// A viewer whose list holds real files a.png, b.png, c.png with contents "A", "B", "C".
struct Fixture {
  TempFolder tmp;
  Viewer viewer = initial_viewer();

  Fixture() {
    tmp.file("a.png", "A");
    tmp.file("b.png", "B");
    tmp.file("c.png", "C");
  }

  // Picks the folder, runs its first read and applies the result.
  void open_and_show_first() {
    // ASSERT needs a function that returns void, and its failure leaves only this helper, not the
    // test that called it.
    Task read = update(viewer, FolderPicked{tmp.path()});
    ASSERT_TRUE(read.job());
    update(viewer, run_job(read));
    ASSERT_EQ(bytes_of(viewer.current), "A");
  }
};

TEST(Bindings, KeysAndWheelMapByTheTable) {
  const Modifiers shift{.shift = true};
  const Modifiers ctrl{.control = true};
  struct Case {
    const char* what;
    RawEvent event;
    std::optional<Action> action;
  };
  // The wheel rows pin the threshold: a scroll must exceed 0.01 lines, so 0.01 gives nothing and
  // 0.011 steps. The pixel rows imply 16 pixels to a line: 0.16 pixels is exactly 0.01 lines and
  // gives nothing, while 1 pixel is 0.0625 lines and steps. The sign picks the direction, and
  // horizontal movement counts for nothing.
  const Case cases[] = {
      {"l", press("l"), Action::NextImage},
      {"Shift+L", press("L", shift), Action::NextImage},
      {"Ctrl+L", press("l", ctrl), Action::NextImage},
      {"h", press("h"), Action::PreviousImage},
      {"H", press("H", shift), Action::PreviousImage},
      {"o", press("o"), Action::OpenFolder},
      {"O", press("O", shift), Action::OpenFolder},
      {"q", press("q"), Action::Quit},
      {"Q", press("Q", shift), Action::Quit},
      {"Ctrl+Q", press("q", ctrl), Action::Quit},
      {"auto-repeated l", KeyPressed{CharacterKey{"l"}, {}, true}, Action::NextImage},
      {"j", press("j"), std::nullopt},
      {"ll", press("ll"), std::nullopt},
      {"empty text", press(""), std::nullopt},
      {"right arrow", KeyPressed{NamedKey::ArrowRight}, std::nullopt},
      {"left arrow", KeyPressed{NamedKey::ArrowLeft}, std::nullopt},
      {"unidentified", KeyPressed{UnidentifiedKey{}}, std::nullopt},
      {"release of l", KeyReleased{CharacterKey{"l"}}, std::nullopt},
      {"release of q", KeyReleased{CharacterKey{"q"}}, std::nullopt},
      {"mouse button", OtherEvent::MouseButton, std::nullopt},
      {"window", OtherEvent::Window, std::nullopt},
      {"1 line up", WheelScrolled{ScrollUnit::Lines, 0, 1}, Action::PreviousImage},
      {"3 lines down", WheelScrolled{ScrollUnit::Lines, 0, -3}, Action::NextImage},
      {"1 pixel down", WheelScrolled{ScrollUnit::Pixels, 0, -1}, Action::NextImage},
      {"0.16 pixel up (0.01 lines)", WheelScrolled{ScrollUnit::Pixels, 0, 0.16f}, std::nullopt},
      {"0.01 lines", WheelScrolled{ScrollUnit::Lines, 0, 0.01f}, std::nullopt},
      {"-0.01 lines", WheelScrolled{ScrollUnit::Lines, 0, -0.01f}, std::nullopt},
      {"0.011 lines up", WheelScrolled{ScrollUnit::Lines, 0, 0.011f}, Action::PreviousImage},
      {"horizontal only", WheelScrolled{ScrollUnit::Lines, 5, 0}, std::nullopt},
      {"horizontal pixels only", WheelScrolled{ScrollUnit::Pixels, -40, 0}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(binding_for(c.event), c.action) << c.what;
}

TEST(Update, KeyEventsStepOpenAndQuit) {
  Fixture f;
  f.open_and_show_first();

  // Three lines down steps once, not three times.
  Task task = update(f.viewer, WindowEvent{WheelScrolled{ScrollUnit::Lines, 0, -3}});
  EXPECT_EQ(f.viewer.state.index, 1u);
  EXPECT_TRUE(f.viewer.state.loading);
  EXPECT_EQ(f.viewer.state.status, "Loading b.png");
  ASSERT_TRUE(task.job());
  EXPECT_EQ(task.job()->kind, JobKind::Read);

  // The read of b.png has not been run, so this also shows that a step does not wait for the one
  // before: the index goes from 1 back to 0.
  task = update(f.viewer, WindowEvent{press("h")});
  EXPECT_EQ(f.viewer.state.index, 0u);
  task = update(f.viewer, WindowEvent{press("h")});  // wraps to the last entry
  EXPECT_EQ(f.viewer.state.index, 2u);
  EXPECT_EQ(f.viewer.state.status, "Loading c.png");

  // Ignored events change nothing and start nothing.
  for (const RawEvent& ignored : {press("j"), RawEvent{KeyPressed{NamedKey::ArrowRight}},
                                  RawEvent{KeyReleased{CharacterKey{"l"}}}, RawEvent{OtherEvent::Window}}) {
    // The status is checked along with the task because an ignored event must not disturb the text
    // of a read still pending.
    EXPECT_TRUE(update(f.viewer, WindowEvent{ignored}).is_none());
    EXPECT_EQ(f.viewer.state.index, 2u);
    EXPECT_EQ(f.viewer.state.status, "Loading c.png");
  }

  task = update(f.viewer, WindowEvent{press("O", {.shift = true})});
  // The status changes as soon as the key is handled, before the dialog job has run.
  EXPECT_EQ(f.viewer.state.status, "Opening dialog...");
  ASSERT_TRUE(task.job());
  EXPECT_EQ(task.job()->kind, JobKind::Dialog);

  EXPECT_TRUE(update(f.viewer, WindowEvent{press("q", {.control = true})}).is_exit());
  EXPECT_EQ(f.viewer.state.status, "Opening dialog...");  // quitting touches nothing
}

TEST(Update, FolderPickedAdoptsScansAndCancelKeepsEverything) {
  Fixture f;
  Task read = update(f.viewer, FolderPicked{f.tmp.path()});
  EXPECT_EQ(f.viewer.state.paths.size(), 3u);
  EXPECT_EQ(f.viewer.state.index, 0u);
  EXPECT_TRUE(f.viewer.state.loading);
  EXPECT_EQ(f.viewer.state.status, "Loading a.png");
  // update only hands out the read; no picture exists until its job has run and the result is
  // applied.
  EXPECT_EQ(f.viewer.current, nullptr);

  Message loaded = run_job(read);
  ASSERT_TRUE(std::holds_alternative<ImageLoaded>(loaded));
  EXPECT_TRUE(update(f.viewer, std::move(loaded)).is_none());
  EXPECT_FALSE(f.viewer.state.loading);
  // The text counts from one: index 0 of 3 entries reads as 1/3.
  EXPECT_EQ(f.viewer.state.status, "a.png  (1/3)");
  EXPECT_EQ(bytes_of(f.viewer.current), "A");

  // The returned read is dropped, so the index is 1 while the picture is still a.png's. The cancel
  // must keep both and change only the status.
  update(f.viewer, Navigate{+1});
  EXPECT_TRUE(update(f.viewer, FolderPicked{std::nullopt}).is_none());
  EXPECT_EQ(f.viewer.state.status, "Cancelled");
  EXPECT_EQ(f.viewer.state.paths.size(), 3u);
  EXPECT_EQ(f.viewer.state.index, 1u);
  EXPECT_EQ(bytes_of(f.viewer.current), "A");

  // An empty folder keeps the index and the picture, and starts no read.
  const auto empty = f.tmp.folder("empty");
  EXPECT_TRUE(update(f.viewer, FolderPicked{empty}).is_none());
  EXPECT_EQ(f.viewer.state.status, "No images in that folder");
  EXPECT_TRUE(f.viewer.state.paths.empty());
  EXPECT_EQ(f.viewer.state.index, 1u);
  EXPECT_EQ(bytes_of(f.viewer.current), "A");
  // The list is empty while the index is still 1, so a step has to check for entries before it
  // computes a new index.
  EXPECT_TRUE(update(f.viewer, Navigate{+1}).is_none());
}

TEST(Update, ResultsReplaceTheImageOrKeepItOnFailure) {
  Fixture f;
  f.open_and_show_first();
  // A weak pointer, because a shared one would itself keep the handle alive and the check for its
  // release could never pass.
  const std::weak_ptr<const ImageHandle> first = f.viewer.current;

  update(f.viewer, Navigate{+1});
  EXPECT_TRUE(update(f.viewer, LoadFailed{"No such file or directory (os error 2)"}).is_none());
  EXPECT_EQ(f.viewer.state.status, "Error: No such file or directory (os error 2)");
  EXPECT_FALSE(f.viewer.state.loading);
  // The failed step still moved the index to 1, but the picture stays the last one that loaded.
  EXPECT_EQ(bytes_of(f.viewer.current), "A");

  // This result belongs to no pending read, as loading was cleared by the failure. It is applied
  // all the same, and its text comes from the index: 1 gives b.png and 2/3.
  update(f.viewer, ImageLoaded{make_image_handle({'N', 'e', 'w'})});
  EXPECT_EQ(bytes_of(f.viewer.current), "New");
  EXPECT_EQ(f.viewer.state.status, "b.png  (2/3)");
  EXPECT_TRUE(first.expired());  // the replaced handle was released
}

TEST(Update, OverlappingReadsApplyInArrivalOrder) {
  Fixture f;
  f.open_and_show_first();

  // Both tasks are held unrun while the index goes from 0 to 1 to 2, which lets the test choose
  // the order in which the results arrive.
  Task to_b = update(f.viewer, WindowEvent{press("l")});
  Task to_c = update(f.viewer, WindowEvent{press("L", {.shift = true})});
  EXPECT_EQ(f.viewer.state.index, 2u);

  // The later read finishes first: the first result clears loading and names the entry at index.
  update(f.viewer, run_job(to_c));
  EXPECT_FALSE(f.viewer.state.loading);
  EXPECT_EQ(f.viewer.state.status, "c.png  (3/3)");
  EXPECT_EQ(bytes_of(f.viewer.current), "C");

  // The stale result still lands: the last arrival decides the picture, the index decides the text.
  update(f.viewer, run_job(to_b));
  EXPECT_EQ(bytes_of(f.viewer.current), "B");
  EXPECT_EQ(f.viewer.state.status, "c.png  (3/3)");
}

TEST(Update, ReadFinishingAfterAnEmptyScanInstallsTheImageButKeepsTheText) {
  Fixture f;
  Task read = update(f.viewer, FolderPicked{f.tmp.path()});
  // The second pick replaces the list but starts no read, and loading stays true because the first
  // read is still outstanding.
  update(f.viewer, FolderPicked{f.tmp.folder("empty")});
  EXPECT_TRUE(f.viewer.state.loading);

  update(f.viewer, run_job(read));
  EXPECT_EQ(bytes_of(f.viewer.current), "A");
  EXPECT_FALSE(f.viewer.state.loading);
  // The list is empty by now, so there is no entry to name and the earlier text stays.
  EXPECT_EQ(f.viewer.state.status, "No images in that folder");
}

TEST(Update, StepsThatDoNotMoveStartNoRead) {
  Viewer viewer = initial_viewer();
  EXPECT_TRUE(update(viewer, Navigate{+1}).is_none());
  EXPECT_EQ(viewer.state.status, "Press O to open a folder");

  const TempFolder tmp;
  tmp.file("only.png", "x");
  Task read = update(viewer, FolderPicked{tmp.path()});
  update(viewer, run_job(read));
  // With one entry a step in either direction wraps from index 0 to index 0, and the picture
  // already shown is not read again.
  EXPECT_TRUE(update(viewer, WindowEvent{press("l")}).is_none());
  EXPECT_TRUE(update(viewer, WindowEvent{WheelScrolled{ScrollUnit::Lines, 0, 1}}).is_none());
  EXPECT_EQ(viewer.state.status, "only.png  (1/1)");
}

// fake_picker is a plain function with no state of its own, so it leaves the title here for the
// test to check.
std::string picked_title;
std::optional<std::filesystem::path> fake_picker(std::string_view title) {
  picked_title = title;
  return std::filesystem::path("/some/where");
}

TEST(DialogTask, YieldsTheFolderThePickerGave) {
  Task task = dialog_task(&fake_picker);
  ASSERT_TRUE(task.job());
  EXPECT_EQ(task.job()->kind, JobKind::Dialog);
  Message picked = run_job(task);
  ASSERT_TRUE(std::holds_alternative<FolderPicked>(picked));
  EXPECT_EQ(std::get<FolderPicked>(picked).folder, std::filesystem::path("/some/where"));
  // Checked after the job has run, since the variable is empty until the picker is called.
  EXPECT_EQ(picked_title, "Pick a folder of images");
}

}  // namespace
}  // namespace galvon
