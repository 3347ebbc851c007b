// Key to picture in galvon: from the Navigate message to the end of the paint that shows a 24-megapixel
// JPEG (or a 320 x 200 PNG, enlarged to the window), in an offscreen window, against the work no viewer can
// avoid: reading the file and decoding it (with its orientation applied) in the same binary. Both run in
// every iteration, interleaved; "ratio" is the total key-to-picture time over the total read-and-decode time,
// "median_ratio" the median of the same ratio taken per iteration. "first_frame_ratio" is the median time
// from the key to the end of the first frame painted after it (the status alone, when the decode is slow),
// over the median read-and-decode time: the first visible effect of the key.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/orientation.hpp>
#include <vistrel/read_whole_file.hpp>

#include "tasks.hpp"
#include "tests/support/temp_folder.hpp"
#include "window.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A photo-like picture (gradients and detail) written by Qt's writers: a 6000 x 4000 JPEG of quality 90,
// or a 320 x 200 PNG.
enum class Kind { LargeJpeg, SmallPng };

class PictureFixture {
 public:
  explicit PictureFixture(Kind kind) : kind_(kind) {
    folder_ = temp_.path();
    const bool large = kind == Kind::LargeJpeg;
    QImage picture(large ? 6000 : 320, large ? 4000 : 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
      for (int x = 0; x < picture.width(); ++x)
        row[x] = qRgb((x * 255) / picture.width(), (y * 255) / picture.height(), ((x ^ y) * 37) & 0xff);
    }
    if (!picture.save(QString::fromStdString(path().string()), large ? "JPG" : "PNG", 90)) std::abort();
  }
  PictureFixture(const PictureFixture&) = delete;
  PictureFixture& operator=(const PictureFixture&) = delete;
  fs::path path() const { return folder_ / (kind_ == Kind::LargeJpeg ? "photo.jpg" : "small.png"); }

 private:
  Kind kind_;
  vistrel::testing::TempFolder temp_;  // removed with everything in it
  fs::path folder_;
};

// Reads and decodes the file into `held`, letting go of the previous picture first, as the viewer lets go
// of the picture it replaces before it decodes the next: both sides then pay for one release and find the
// memory in the same state when they decode.
void read_and_decode(const fs::path& path, std::optional<vistrel::imaging::Rgba8Image>& held) {
  auto bytes = vistrel::read_whole_file(path);
  if (!bytes) std::abort();
  held.reset();
  auto image = vistrel::imaging::decode_rgba8(*bytes);
  if (!image) std::abort();
  if (const auto orientation = vistrel::imaging::exif_orientation(*bytes))
    *image = vistrel::imaging::apply_orientation(std::move(*image), *orientation);
  benchmark::DoNotOptimize(image->pixels.data());
  held = std::move(*image);
}

void BM_KeyToPicture(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  const PictureFixture fixture(static_cast<Kind>(state.range(0)));
  galvon::Viewer viewer = galvon::initial_viewer();
  viewer.state.paths = {fixture.path(), fixture.path()};
  galvon::AppWindow window(std::move(viewer));
  std::optional<std::uint64_t> shown;
  std::optional<Clock::time_point> first_frame;
  window.painted = [&] {
    if (!first_frame) first_frame = Clock::now();
    const auto& current = window.viewer().current;
    const galvon::Picture* picture = current ? window.pictures().find(current->id) : nullptr;
    if (picture && !picture->image.isNull()) shown = current->id;
  };
  window.show();

  Clock::duration key_time{};
  Clock::duration baseline_time{};
  std::vector<double> first_frames;
  std::vector<double> baselines;
  const auto key_to_picture = [&] {
    const auto start = Clock::now();
    const std::optional<std::uint64_t> before = shown;
    first_frame.reset();
    window.dispatch(galvon::Navigate{+1});
    while (shown == before)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto end = Clock::now();
    first_frames.push_back(std::chrono::duration<double>(first_frame.value_or(end) - start).count());
    return end - start;
  };
  std::optional<vistrel::imaging::Rgba8Image> baseline_picture;
  const auto baseline = [&] {
    const auto start = Clock::now();
    read_and_decode(fixture.path(), baseline_picture);
    return Clock::now() - start;
  };
  bool baseline_first = true;
  std::vector<double> pair_ratios;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop's counter
    // Alternating the order keeps whatever the first of the two leaves behind (freed pages, warm caches)
    // from favouring one side.
    const auto before = baseline_first ? baseline() : Clock::duration{};
    const auto key = key_to_picture();
    const auto after = baseline_first ? Clock::duration{} : baseline();
    baseline_first = !baseline_first;
    baseline_time += before + after;
    baselines.push_back(std::chrono::duration<double>(before + after).count());
    key_time += key;
    pair_ratios.push_back(std::chrono::duration<double>(key).count() /
                          std::chrono::duration<double>(before + after).count());
    state.SetIterationTime(std::chrono::duration<double>(key).count());
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(key_time).count() / std::chrono::duration<double>(baseline_time).count();
  // On a machine shared with other work one slow iteration skews the totals; the median of the
  // iteration pairs does not follow it.
  std::ranges::sort(pair_ratios);
  state.counters["median_ratio"] = pair_ratios.empty() ? 0.0 : pair_ratios[pair_ratios.size() / 2];
  const auto median = [](std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  const double baseline_median = median(baselines);
  state.counters["first_frame_ratio"] = baseline_median > 0 ? median(first_frames) / baseline_median : 0.0;
  state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(baseline_time).count() /
                                  static_cast<double>(state.iterations());
}

BENCHMARK(BM_KeyToPicture)
    ->ArgName("small_png")
    ->Arg(static_cast<int>(Kind::LargeJpeg))
    ->Arg(static_cast<int>(Kind::SmallPng))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  // A platform given in the environment is kept; nothing else runs yet.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // NOLINT(concurrency-mt-unsafe)
  const QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
