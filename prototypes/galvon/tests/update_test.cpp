/*
 * Drives the viewer's update function with messages and checks the state it leaves and the task it
 * returns. A returned task does nothing until the test runs its job inline and feeds the resulting
 * message back into update, so each test chooses when, in which order and whether a read finishes.
 * The pictures are real files in a temporary folder with a byte or a few of plain text as
 * contents, which makes the picture on screen easy to tell. Key and wheel bindings and the folder
 * dialog's task are checked separately.
 */
#include <map>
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
  // A task that carries no job gives null here; the throw then fails the test with a clear reason
  // instead of dereferencing it.
  Job* job = task.job();
  if (!job) throw std::logic_error("the task holds no job");
  return job->run();
}

std::string bytes_of(const SharedImage& image) {
  return image ? std::string(image->bytes.begin(), image->bytes.end()) : std::string("<none>");
}

// The text is taken as it stands and Shift does not change it, so a caller that means Shift+L
// passes "L" together with the modifier.
RawEvent press(std::string text, Modifiers modifiers = {}) {
  return KeyPressed{CharacterKey{std::move(text)}, modifiers};
}

// A viewer whose list holds real files a.png, b.png, c.png with contents "A", "B", "C".
struct Fixture {
  TempFolder tmp;
  Viewer viewer = initial_viewer();

  // The files must exist before a test sends FolderPicked, since the list is filled from the
  // folder at that moment. A file added or removed later leaves the list as it was.
  Fixture() {
    tmp.file("a.png", "A");
    tmp.file("b.png", "B");
    tmp.file("c.png", "C");
  }

  // Picks the folder, runs its first read and applies the result.
  void open_and_show_first() {
    // Leaves index 0, nothing loading and "A" on screen. A failed ASSERT ends only this helper,
    // not the test that called it.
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
  // Letters match in either case and whatever the modifiers, but only as a single character. For
  // the wheel, a positive vertical amount is up and means the previous image. Pixels count as
  // sixteenths of a line, so 0.16 pixel is 0.01 lines, which is still too little to step, while 1
  // pixel (0.0625 lines) and 0.011 lines are enough. The size of the movement beyond that plays no
  // part.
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
  // Index and status move as soon as the step is asked for; the read in `task` has not run yet, so
  // `loading` stays set.
  EXPECT_EQ(f.viewer.state.index, 1u);
  EXPECT_TRUE(f.viewer.state.loading);
  EXPECT_EQ(f.viewer.state.status, "Loading b.png");
  ASSERT_TRUE(task.job());
  EXPECT_EQ(task.job()->kind, JobKind::Read);

  // Overwriting `task` drops the read of b.png without running it. Stepping does not depend on
  // earlier reads having finished.
  task = update(f.viewer, WindowEvent{press("h")});
  EXPECT_EQ(f.viewer.state.index, 0u);
  task = update(f.viewer, WindowEvent{press("h")});  // wraps to the last entry
  EXPECT_EQ(f.viewer.state.index, 2u);
  EXPECT_EQ(f.viewer.state.status, "Loading c.png");

  // Ignored events change nothing and start nothing.
  for (const RawEvent& ignored : {press("j"), RawEvent{KeyPressed{NamedKey::ArrowRight}},
                                  RawEvent{KeyReleased{CharacterKey{"l"}}}, RawEvent{OtherEvent::Window}}) {
    EXPECT_TRUE(update(f.viewer, WindowEvent{ignored}).is_none());
    EXPECT_EQ(f.viewer.state.index, 2u);
    EXPECT_EQ(f.viewer.state.status, "Loading c.png");
  }

  task = update(f.viewer, WindowEvent{press("O", {.shift = true})});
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
  // Picking a folder only starts the read; the picture arrives with the ImageLoaded message below.
  EXPECT_EQ(f.viewer.current, nullptr);

  Message loaded = run_job(read);
  ASSERT_TRUE(std::holds_alternative<ImageLoaded>(loaded));
  EXPECT_TRUE(update(f.viewer, std::move(loaded)).is_none());
  EXPECT_FALSE(f.viewer.state.loading);
  EXPECT_EQ(f.viewer.state.status, "a.png  (1/3)");
  EXPECT_EQ(bytes_of(f.viewer.current), "A");

  // The returned read is thrown away, so the index stands at b.png while "A" is still on screen.
  // Cancelling the dialog must keep both and replace only the status.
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
  // The index is now 1 in a list of no entries, so it is not always a valid position. Navigate
  // must check for an empty list before using it, as the last step here does.
  EXPECT_EQ(f.viewer.state.index, 1u);
  EXPECT_EQ(bytes_of(f.viewer.current), "A");
  EXPECT_TRUE(update(f.viewer, Navigate{+1}).is_none());
}

TEST(Update, ResultsReplaceTheImageOrKeepItOnFailure) {
  Fixture f;
  f.open_and_show_first();
  // A weak pointer watches the first picture without keeping it alive; a shared one would make the
  // expired() check at the end fail.
  const std::weak_ptr<const ImageHandle> first = f.viewer.current;

  // Removed after the scan, so the entry is still listed and only its read fails.
  std::filesystem::remove(f.tmp.path() / "b.png");
  Task failing = update(f.viewer, Navigate{+1});
  EXPECT_TRUE(update(f.viewer, run_job(failing)).is_none());
  EXPECT_EQ(f.viewer.state.status, "Error: No such file or directory (os error 2)");
  EXPECT_FALSE(f.viewer.state.loading);
  EXPECT_EQ(bytes_of(f.viewer.current), "A");

  // Rewritten after the scan as well: seeing "New" shows that the bytes come from the read and not
  // from the time the folder was listed.
  f.tmp.file("c.png", "New");
  Task read = update(f.viewer, Navigate{+1});
  update(f.viewer, run_job(read));
  EXPECT_EQ(bytes_of(f.viewer.current), "New");
  EXPECT_EQ(f.viewer.state.status, "c.png  (3/3)");
  EXPECT_TRUE(first.expired());  // the replaced handle was released
}

// Three reads in flight (b, c, d; the index at d), their results arriving in every kind of order, some
// of them failures. After each arrival: the bytes on screen, the status, and whether it still loads.
TEST(Update, ResultsOlderThanOneAppliedChangeNothing) {
  struct Arrival {
    char entry;  // 'b', 'c' or 'd': whose read arrives
    bool fails;  // its file is gone, so the read fails
    std::string shown;
    std::string status;
    bool loading;
  };
  const std::string gone = "Error: No such file or directory (os error 2)";
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
  };
  // Age goes by the order in which the reads were started, not by arrival. A result is applied
  // only if no later read's result has been applied before it, and a failure counts as applied
  // too: once c has failed, b's good result is dropped and "A" stays. Loading ends only when d,
  // the newest, arrives, whether it succeeds or fails.
  const Case cases[] = {
      {"in order",
       {{'b', false, "B", "Loading d.png", true},
        {'c', false, "C", "Loading d.png", true},
        {'d', false, "D", "d.png  (4/5)", false}}},
      {"reversed",
       {{'d', false, "D", "d.png  (4/5)", false},
        {'c', false, "D", "d.png  (4/5)", false},
        {'b', false, "D", "d.png  (4/5)", false}}},
      {"an older result after a failure",
       {{'c', true, "A", "Loading d.png", true},
        {'b', false, "A", "Loading d.png", true},
        {'d', false, "D", "d.png  (4/5)", false}}},
      {"the newest fails between two older ones",
       {{'b', false, "B", "Loading d.png", true},
        {'d', true, "B", gone, false},
        {'c', false, "B", gone, false}}},
      {"older failures after the newest",
       {{'d', false, "D", "d.png  (4/5)", false},
        {'b', true, "D", "d.png  (4/5)", false},
        {'c', true, "D", "d.png  (4/5)", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder and viewer for each case, because the failing arrivals delete files.
    Fixture f;
    // Added before the folder is picked, so that the scan lists five entries and d.png reads as
    // (4/5).
    f.tmp.file("d.png", "D");
    f.tmp.file("e.png", "E");
    f.open_and_show_first();
    std::map<char, Task> reads;
    // Three presses take the index from 0 to 3. The tasks are kept by letter and not run, which
    // leaves all three reads in flight.
    for (const char entry : {'b', 'c', 'd'})
      reads[entry] = update(f.viewer, WindowEvent{press("l")});
    ASSERT_EQ(f.viewer.state.index, 3u);
    for (const Arrival& a : c.arrivals) {
      SCOPED_TRACE(std::string(1, a.entry));
      // The read opens its file only when its job runs, so deleting it just before makes this one
      // fail.
      if (a.fails) std::filesystem::remove(f.tmp.path() / (std::string(1, a.entry) + ".png"));
      EXPECT_TRUE(update(f.viewer, run_job(reads[a.entry])).is_none());
      EXPECT_EQ(bytes_of(f.viewer.current), a.shown);
      EXPECT_EQ(f.viewer.state.status, a.status);
      EXPECT_EQ(f.viewer.state.loading, a.loading);
    }
  }
}

TEST(Update, DecodeFailureShowsOnlyForThePictureAtTheIndex) {
  Fixture f;
  f.open_and_show_first();
  // A decode failure names its picture by id, so the test can send it late, after that picture has
  // been replaced.
  const std::uint64_t a = f.viewer.current->id;
  const std::string unknown = "The image format could not be determined";

  EXPECT_TRUE(update(f.viewer, DecodeFailed{a, unknown}).is_none());
  EXPECT_EQ(f.viewer.state.status, "Decode failed: " + unknown);
  EXPECT_FALSE(f.viewer.state.loading);
  EXPECT_EQ(bytes_of(f.viewer.current), "A");  // the main area shows what it would have shown

  // Two steps: the failure of the picture they replace changes nothing.
  Task to_b = update(f.viewer, Navigate{+1});
  Task to_c = update(f.viewer, Navigate{+1});
  update(f.viewer, DecodeFailed{a, unknown});
  EXPECT_EQ(f.viewer.state.status, "Loading c.png");
  // Nor does that of a picture shown for an entry that the index has moved past.
  update(f.viewer, run_job(to_b));
  // The id does match the picture on screen, which is b.png, but the index is already at c.png.
  // Matching the id alone would overwrite the status of the load still running.
  update(f.viewer, DecodeFailed{f.viewer.current->id, unknown});
  EXPECT_EQ(f.viewer.state.status, "Loading c.png");
  EXPECT_TRUE(f.viewer.state.loading);

  update(f.viewer, run_job(to_c));
  const std::uint64_t c = f.viewer.current->id;
  // The index and the picture agree again, but this id belongs to a picture long replaced, so the
  // status stays. Only the failure with the id of c.png, next, is shown.
  update(f.viewer, DecodeFailed{a, unknown});
  EXPECT_EQ(f.viewer.state.status, "c.png  (3/3)");
  update(f.viewer, DecodeFailed{c, "Format error decoding Png: bad chunk"});
  EXPECT_EQ(f.viewer.state.status, "Decode failed: Format error decoding Png: bad chunk");
}

TEST(Update, ReadFinishingAfterAnEmptyScanInstallsTheImageButKeepsTheText) {
  Fixture f;
  Task read = update(f.viewer, FolderPicked{f.tmp.path()});
  update(f.viewer, FolderPicked{f.tmp.folder("empty")});
  // The empty scan clears the list but does not cancel the read already started, so the viewer is
  // still loading.
  EXPECT_TRUE(f.viewer.state.loading);

  update(f.viewer, run_job(read));
  EXPECT_EQ(bytes_of(f.viewer.current), "A");
  EXPECT_FALSE(f.viewer.state.loading);
  // The result has no list entry left to name, so the message about the empty folder stays
  // although the picture changes.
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
  // With a single entry a step in either direction wraps back to index 0, so there is nothing new
  // to read and the status stays.
  EXPECT_TRUE(update(viewer, WindowEvent{press("l")}).is_none());
  EXPECT_TRUE(update(viewer, WindowEvent{WheelScrolled{ScrollUnit::Lines, 0, 1}}).is_none());
  EXPECT_EQ(viewer.state.status, "only.png  (1/1)");
}

// The picker is a plain function and cannot capture anything, so it leaves the title it was given
// here for the test to check.
std::string picked_title;
std::optional<std::filesystem::path> fake_picker(std::string_view title) {
  picked_title = title;
  return std::filesystem::path("/some/where");
}

// The picker's path is passed on as it is; the job only wraps it in FolderPicked, and scanning the
// folder is left to update.
TEST(DialogTask, YieldsTheFolderThePickerGave) {
  Task task = dialog_task(&fake_picker);
  ASSERT_TRUE(task.job());
  EXPECT_EQ(task.job()->kind, JobKind::Dialog);
  Message picked = run_job(task);
  ASSERT_TRUE(std::holds_alternative<FolderPicked>(picked));
  EXPECT_EQ(std::get<FolderPicked>(picked).folder, std::filesystem::path("/some/where"));
  EXPECT_EQ(picked_title, "Pick a folder of images");
}

}  // namespace
}  // namespace galvon
