// What each frame shows after a step: the status and the picture the window had when it painted.
#include <QImage>
#include <QThread>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"
#include "window_support.hpp"

namespace galvon {
namespace {

using testing::kBackground;
using testing::process_until;
using testing::rgb_at;
using testing::screenshot;
using vistrel::testing::TempFolder;
using Clock = std::chrono::steady_clock;

struct Painted {
  std::string status;
  std::string shown;      // the name of the picture file whose decoded picture is on screen; empty for none
  Clock::duration after;  // since the step
};

// A window over a folder whose files it reads for real, that notes what every frame showed.
class RecordingWindow {
 public:
  explicit RecordingWindow(const TempFolder& tmp) {
    window_.painted = [this] {
      const auto& current = window_.viewer().current;
      const Picture* picture = current ? window_.pictures().find(current->id) : nullptr;
      std::string shown;
      if (picture && !picture->image.isNull()) {
        const auto named = names_.find(current->bytes.size());
        shown = named == names_.end() ? "?" : named->second;
      }
      frames_.push_back({window_.viewer().state.status, shown, Clock::now() - start_});
    };
    window_.show();
    window_.dispatch(FolderPicked{tmp.path()});
    settle();
  }

  // Each file is told apart by its size.
  void name_by_size(std::size_t size, std::string name) { names_[size] = std::move(name); }

  // Steps once and gives the frames painted until every read and repaint is done.
  std::vector<Painted> step() {
    frames_.clear();
    start_ = Clock::now();
    window_.dispatch(Navigate{+1});
    settle();
    return frames_;
  }

  AppWindow& window() { return window_; }

 private:
  void settle() {
    EXPECT_TRUE(process_until([this] { return jobs_in_flight() == 0 && !window_.viewer().state.loading; }));
    for (int i = 0; i < 5; ++i) {
      QThread::msleep(5);
      screenshot(window_);
    }
  }

  AppWindow window_{initial_viewer()};
  std::map<std::size_t, std::string> names_;
  std::vector<Painted> frames_;
  Clock::time_point start_;
};

void save(const TempFolder& tmp, const char* name, const QImage& image) {
  ASSERT_TRUE(image.save(QString::fromStdString((tmp.path() / name).string()), "PNG"));
}

QImage solid(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

TEST(Frames, ASlowDecodeShowsTheLoadingStatusFirstAndASmallOneComesInOneFrame) {
  const TempFolder tmp;
  save(tmp, "a.png", solid(100, 50, Qt::red));
  save(tmp, "b.png", solid(2000, 1500, Qt::green));  // 3 megapixels in a few kilobytes: read at once
  save(tmp, "c.png", solid(320, 200, Qt::blue));
  RecordingWindow w(tmp);
  for (const char* name : {"a.png", "b.png", "c.png"})
    w.name_by_size(std::filesystem::file_size(tmp.path() / name), name);

  // Onto the large picture: the first frame after the key shows its "Loading" status over the picture
  // before; the picture and its position come in a later one.
  const std::vector<Painted> large = w.step();
  ASSERT_GE(large.size(), 2u);
  EXPECT_EQ(large.front().status, "Loading b.png");
  EXPECT_EQ(large.front().shown, "a.png");
  EXPECT_EQ(large.back().status, "b.png  (2/3)");
  EXPECT_EQ(large.back().shown, "b.png");

  // Onto the small one: the picture and its position in the first frame, when its read came within the
  // time the status waits for it. A read that came later (a busy machine) shows the status first by
  // design; the step is tried again then.
  constexpr auto kStatusWait = std::chrono::milliseconds(8);
  bool judged = false;
  for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
    const std::vector<Painted> small = w.step();
    ASSERT_FALSE(small.empty());
    const Painted& first = small.front();
    if (first.status == "Loading c.png" && first.after >= kStatusWait) {
      w.step();  // back to a.png past b.png
      w.step();
      continue;
    }
    judged = true;
    EXPECT_EQ(first.status, "c.png  (3/3)");
    EXPECT_EQ(first.shown, "c.png");
  }
  EXPECT_TRUE(judged) << "no read of c.png came within the status wait in 5 tries";
}

TEST(Frames, TheFrameThatFirstLaysOutAnUndecodablePictureSaysWhy) {
  const TempFolder tmp;
  save(tmp, "a.png", solid(100, 50, Qt::red));
  tmp.file("b.png", "plain text, no picture");
  RecordingWindow w(tmp);
  w.name_by_size(std::filesystem::file_size(tmp.path() / "a.png"), "a.png");
  w.name_by_size(std::filesystem::file_size(tmp.path() / "b.png"), "b.png");

  const std::vector<Painted> frames = w.step();
  ASSERT_FALSE(frames.empty());
  // No frame ever names b.png as a good picture.
  for (const Painted& frame : frames)
    EXPECT_NE(frame.status, "b.png  (2/2)");
  EXPECT_EQ(frames.back().status, "Decode failed: The image format could not be determined");
  EXPECT_EQ(frames.back().shown, "");
  const QImage shot = screenshot(w.window());
  for (int y = 0; y < 739; y += 7)
    for (int x = 0; x < 1024; x += 7)
      ASSERT_EQ(rgb_at(shot, x, y), kBackground) << x << ',' << y;
  EXPECT_FALSE(w.window().viewer().state.loading);
}

}  // namespace
}  // namespace galvon
