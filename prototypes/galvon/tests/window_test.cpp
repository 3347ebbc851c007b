#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layout.hpp"
#include "tests/support/temp_folder.hpp"
#include "window_support.hpp"

namespace galvon {
namespace {

using testing::kBackground;
using testing::kStatusBackground;
using testing::rgb_at;
using testing::screenshot;
using testing::top_of_bar;
using vistrel::testing::TempFolder;

// True when some pixel inside the rectangle is much brighter than the background: text is drawn there.
bool has_light_pixels(const QImage& shot, QRect area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(shot.pixel(x, y)) > 120) return true;
  return false;
}

TEST(Window, OpensWithTheThemeAndTheOneLineStatusBar) {
  AppWindow window(initial_viewer());
  window.show();
  EXPECT_EQ(window.windowTitle().toStdString(), "vistrel (Qt spike)");
  const QImage shot = screenshot(window);
  ASSERT_EQ(shot.size(), QSize(1024, 768));

  EXPECT_EQ(rgb_at(shot, 0, 0), kBackground);
  EXPECT_EQ(rgb_at(shot, 1023, 700), kBackground);
  // 13 x 1.3 + 2 x 6 = 28.9: the bar covers the pixel rows whose centres lie below 768 - 28.9.
  EXPECT_EQ(top_of_bar(shot, 2, kStatusBackground), 739);
  EXPECT_EQ(rgb_at(shot, 2, 767), kStatusBackground);
  EXPECT_EQ(rgb_at(shot, 1021, 745), kStatusBackground);

  // "No image" centred in the main area, the status centred in the bar, nothing elsewhere.
  EXPECT_TRUE(has_light_pixels(shot, {412, 349, 200, 40}));
  EXPECT_FALSE(has_light_pixels(shot, {0, 0, 300, 700}));
  EXPECT_TRUE(has_light_pixels(shot, {412, 741, 200, 25}));
  EXPECT_FALSE(has_light_pixels(shot, {0, 741, 300, 25}));
}

TEST(Window, LongStatusWrapsAndTheBarGrowsByWholeLines) {
  AppWindow window(initial_viewer());
  window.show();
  std::string words;
  for (int i = 0; i < 120; ++i)
    words += "unreadable" + std::to_string(i) + " ";
  window.dispatch(LoadFailed{words});
  const QImage shot = screenshot(window);

  const int top = top_of_bar(shot, 1, kStatusBackground);
  const double height = 768 - top;
  const double lines = (height - 12) / 16.9;
  EXPECT_GE(lines, 3.5) << height;
  EXPECT_NEAR(lines, std::round(lines), 0.1) << height;  // whole lines of 16.9 plus the padding
  // The main area shrank by as much: its background reaches the bar.
  EXPECT_EQ(rgb_at(shot, 1, top - 1), kBackground);
}

TEST(Window, KeysAndWheelReachUpdateWithoutModifiersApplied) {
  const TempFolder tmp;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
    tmp.file(name, "not a picture");
  Viewer viewer = initial_viewer();
  viewer.state.paths = vistrel::scan_image_folder(tmp.path());
  AppWindow window(std::move(viewer));
  bool exit_requested = false;
  window.exit_request = [&] { exit_requested = true; };
  window.show();

  QTest::keyClick(&window, Qt::Key_L);
  EXPECT_EQ(window.viewer().state.index, 1u);
  QTest::keyClick(&window, Qt::Key_L, Qt::ShiftModifier);
  EXPECT_EQ(window.viewer().state.index, 2u);
  QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(window.viewer().state.index, 3u);
  QTest::keyClick(&window, Qt::Key_H);
  EXPECT_EQ(window.viewer().state.index, 2u);
  QTest::keyClick(&window, Qt::Key_Right);
  QTest::keyClick(&window, Qt::Key_Left);
  QTest::keyClick(&window, Qt::Key_J);
  EXPECT_EQ(window.viewer().state.index, 2u);

  QWheelEvent down({10, 10}, {10, 10}, {}, {0, -360}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&window, &down);
  EXPECT_EQ(window.viewer().state.index, 3u);  // three notches, one step
  QWheelEvent pixel_up({10, 10}, {10, 10}, {0, 1}, {0, 0}, Qt::NoButton, {}, Qt::ScrollUpdate, false);
  QCoreApplication::sendEvent(&window, &pixel_up);
  EXPECT_EQ(window.viewer().state.index, 2u);
  QWheelEvent sideways({10, 10}, {10, 10}, {}, {120, 0}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&window, &sideways);
  EXPECT_EQ(window.viewer().state.index, 2u);

  EXPECT_FALSE(exit_requested);
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(exit_requested);
}

TEST(Window, NothingIsHandledAfterTheExitRequest) {
  AppWindow window(initial_viewer());
  int exit_requests = 0;
  window.exit_request = [&] { ++exit_requests; };
  window.show();

  // Events and results already queued behind Q are still delivered before the loop returns; none may
  // change the state or start work (a dialog opened now would outlive the program).
  QTest::keyClick(&window, Qt::Key_Q);
  QTest::keyClick(&window, Qt::Key_O);
  QTest::keyClick(&window, Qt::Key_Q);
  window.dispatch(LoadFailed{"late"});
  EXPECT_EQ(exit_requests, 1);
  EXPECT_EQ(window.viewer().state.status, "Press O to open a folder");
  EXPECT_EQ(jobs_in_flight(), 0u);

  // Closing the window ends the program the same way.
  AppWindow closed(initial_viewer());
  closed.show();
  ASSERT_TRUE(closed.close());
  closed.dispatch(LoadFailed{"late"});
  EXPECT_EQ(closed.viewer().state.status, "Press O to open a folder");
}

TEST(Window, ReadsRunOffTheUiThreadAndTheirResultsComeBack) {
  const TempFolder tmp;
  tmp.file("a.png", "first");
  tmp.file("b.png", "second");
  AppWindow window(initial_viewer());
  window.show();

  window.dispatch(FolderPicked{tmp.path()});
  EXPECT_EQ(window.viewer().state.status, "Loading a.png");
  ASSERT_TRUE(testing::process_until([&] { return window.viewer().current != nullptr; }));
  // The bytes are no picture: the first frame that lays them out reports it.
  EXPECT_TRUE(testing::process_until([&] {
    return window.viewer().state.status == "Decode failed: The image format could not be determined";
  })) << window.viewer().state.status;
  const auto& bytes = window.viewer().current->bytes;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");

  // A read that fails reports the system's text and keeps the image.
  std::filesystem::remove(tmp.path() / "b.png");
  const SharedImage before = window.viewer().current;
  window.dispatch(Navigate{+1});
  ASSERT_TRUE(testing::process_until([&] { return !window.viewer().state.loading; }));
  EXPECT_EQ(window.viewer().state.status, "Error: No such file or directory (os error 2)");
  EXPECT_EQ(window.viewer().current, before);
  ASSERT_TRUE(testing::process_until([] { return jobs_in_flight() == 0; }));
}

// Listed files swapped for FIFOs after the scan, as many as the read pool has threads: each read fails
// at once, so none holds a thread and the read after them still runs.
TEST(Window, FilesSwappedForFifosFailAtOnceAndLaterReadsStillRun) {
  const TempFolder tmp;
  const int fifos = QThread::idealThreadCount();
  std::vector<std::filesystem::path> swapped;
  for (int i = 0; i <= fifos; ++i) {
    std::array<char, 16> name{};
    static_cast<void>(std::snprintf(name.data(), name.size(), "f%03d.png", i));
    swapped.push_back(tmp.file(name.data(), "x"));
  }
  tmp.file("z.png", "last");
  Viewer viewer = initial_viewer();
  viewer.state.paths = vistrel::scan_image_folder(tmp.path());
  ASSERT_EQ(viewer.state.paths.size(), swapped.size() + 1);
  for (const auto& path : swapped) {
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
  AppWindow window(std::move(viewer));
  window.show();

  for (std::size_t i = 0; i < swapped.size(); ++i)
    window.dispatch(Navigate{+1});  // the first entry is never read: index 0 is where it starts
  const bool shown = testing::process_until([&] { return window.viewer().current != nullptr; });
  // Whatever happened, release every reader still waiting in a FIFO, so that the pool can end.
  for (const auto& path : swapped) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  ASSERT_TRUE(shown) << "a read stalled behind the FIFOs";
  const auto& bytes = window.viewer().current->bytes;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "last");
  ASSERT_TRUE(testing::process_until([] { return jobs_in_flight() == 0; }));
  EXPECT_EQ(window.viewer().state.index, swapped.size());
}

TEST(Window, RepaintsOnlyWhenTheTreeChangedAndDropsPicturesNotDrawn) {
  AppWindow window(initial_viewer());
  window.show();
  screenshot(window);
  ASSERT_TRUE(testing::process_until([&] { return window.frames() > 0; }));
  const auto frames = window.frames();
  window.dispatch(WindowEvent{KeyPressed{CharacterKey{"j"}}});  // changes nothing
  window.dispatch(Navigate{+1});                                // on an empty list: nothing
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.frames(), frames);

  const SharedImage first = make_image_handle({'x'});
  window.dispatch(ImageLoaded{first});
  ASSERT_TRUE(testing::process_until([&] { return window.frames() > frames; }));
  EXPECT_NE(window.pictures().find(first->id), nullptr);

  const SharedImage second = make_image_handle({'y'});
  window.dispatch(ImageLoaded{second});
  const auto before = window.frames();
  ASSERT_TRUE(testing::process_until([&] { return window.frames() > before; }));
  EXPECT_EQ(window.pictures().find(first->id), nullptr);
  EXPECT_NE(window.pictures().find(second->id), nullptr);
  EXPECT_EQ(window.pictures().size(), 1u);
}

// The status bar of a window whose status is the position text of `name`, the 12th of 12.
QImage status_bar_showing(const std::string& name) {
  Viewer viewer = initial_viewer();
  viewer.state.paths.assign(12, "/p/other.png");
  viewer.state.paths.back() = "/p/" + name;
  viewer.state.index = 11;
  vistrel::finish_load(viewer.state);
  EXPECT_EQ(viewer.state.status, name + "  (12/12)");
  AppWindow window(std::move(viewer));
  window.show();
  return screenshot(window).copy(0, 741, 1024, 27);
}

// A name that begins with RIGHT-TO-LEFT OVERRIDE shows its own letters reversed, and nothing else: the
// position after it reads as it does after a name written that way round.
TEST(Window, AFileNameCannotReorderThePositionAfterIt) {
  const QImage overridden = status_bar_showing("\u202Eabc.png");
  ASSERT_TRUE(has_light_pixels(overridden, overridden.rect()));
  EXPECT_FALSE(overridden == status_bar_showing("abc.png"));  // the override does turn the name
  EXPECT_TRUE(overridden == status_bar_showing("gnp.cba"));
  // The same holds for a name in a right-to-left script: the line stays left to right around it.
  const QImage hebrew = status_bar_showing("\u05D0\u05D1.png");
  const QImage hebrew_isolated = status_bar_showing("\u2068\u05D0\u05D1.png\u2069");
  EXPECT_TRUE(hebrew == hebrew_isolated);
}

// A name of 124 "ü" and ".png" (252 bytes): the status keeps to one line, the name shortened in its
// middle, so that its end and the position stay readable inside the window.
TEST(Window, ALongNameIsShortenedInItsMiddleAndThePositionStays) {
  std::string long_name;
  for (int i = 0; i < 124; ++i)
    long_name += "\u00FC";
  long_name += ".png";
  ASSERT_EQ(long_name.size(), 252u);

  Text status;
  status.content = long_name + "  (12/12)";
  status.isolated = {0, long_name.size()};
  status.size = 13;
  const QString shown = shown_text(status, 1012);
  EXPECT_TRUE(shown.startsWith(QString::fromUtf8("\u2068\u00FC\u00FC"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\u00FC.png\u2069  (12/12)"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_LT(shown.size(), drawn_text(status).size());
  // Where the whole fits, nothing is shortened; a text without a name wraps as before.
  EXPECT_EQ(shown_text(status, 4000), drawn_text(status));
  Text error = status;
  error.isolated = {};
  EXPECT_EQ(shown_text(error, 1012), drawn_text(error));

  Viewer viewer = initial_viewer();
  viewer.state.paths.assign(12, "/p/other.png");
  viewer.state.paths.back() = "/p/" + long_name;
  viewer.state.index = 11;
  vistrel::finish_load(viewer.state);
  AppWindow window(std::move(viewer));
  window.show();
  const QImage shot = screenshot(window);
  EXPECT_EQ(top_of_bar(shot, 2, kStatusBackground), 739);  // one line
  // The text reaches close to both ends of the bar, inside its padding.
  EXPECT_TRUE(has_light_pixels(shot, {6, 741, 60, 25}));
  EXPECT_TRUE(has_light_pixels(shot, {958, 741, 60, 25}));
  EXPECT_FALSE(has_light_pixels(shot, {0, 741, 5, 25}));
  EXPECT_FALSE(has_light_pixels(shot, {1019, 741, 5, 25}));
}

TEST(Window, StatusChangeAloneRepaintsOnlyTheBar) {
  AppWindow window(initial_viewer());
  window.show();
  window.dispatch(ImageLoaded{make_image_handle({'x'})});
  const QImage shot = screenshot(window);
  const int bar_top = top_of_bar(shot, 2, kStatusBackground);
  const auto painted_after = [&](Message message) {
    const auto before = window.frames();
    window.dispatch(std::move(message));
    EXPECT_TRUE(testing::process_until([&] { return window.frames() > before; }));
    return window.last_painted();
  };

  // One line for another: the bar keeps its height, the picture above it is left as it is.
  const QRect bar = painted_after(LoadFailed{"short"});
  EXPECT_GE(bar.top(), bar_top - 1);
  EXPECT_EQ(bar.bottom(), 767);
  EXPECT_LT(bar.height(), 40);

  // A status that wraps makes the bar taller and moves the main area: everything is repainted.
  std::string words;
  for (int i = 0; i < 120; ++i)
    words += "unreadable" + std::to_string(i) + " ";
  EXPECT_EQ(painted_after(LoadFailed{words}), QRect(0, 0, 1024, 768));

  // A new picture repaints everything too.
  EXPECT_EQ(painted_after(ImageLoaded{make_image_handle({'y'})}), QRect(0, 0, 1024, 768));
}

TEST(Window, UndecodableBytesShowOnlyTheBackground) {
  AppWindow window(initial_viewer());
  window.show();
  window.dispatch(ImageLoaded{make_image_handle({'t', 'e', 'x', 't'})});
  const QImage shot = screenshot(window);
  for (int y = 0; y < 739; y += 7)
    for (int x = 0; x < 1024; x += 7)
      ASSERT_EQ(rgb_at(shot, x, y), kBackground) << x << ',' << y;
}

}  // namespace
}  // namespace galvon
