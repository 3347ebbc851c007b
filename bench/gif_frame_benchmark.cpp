// What a GIF frame costs when only part of it lies on the logical screen: the frame decoded on a 16 x 16
// screen against the same frame decoded on a screen of its own size, in the same run. `ratio` is the best
// time of the first over the best time of the second; since only the visible rows are decoded, it is
// near 16 / height for a frame stored row by row, and near one half for an interlaced one (whose first
// three passes cover every eighth, eighth and fourth row of the whole height before the fourth begins).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <vistrel/imaging/decode.hpp>

namespace {

constexpr int kFrameWidth = 65535;
constexpr int kFrameHeight = 2048;  // the tallest frame of this width within the budget

int append(GifFileType* gif, const GifByteType* data, int size) {
  auto& out = *static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out.insert(out.end(), data, data + size);
  return size;
}

// A frame of stripes at the top-left of a screen of the given size, through giflib's own encoder.
std::vector<std::uint8_t> encode(int screen_width, int screen_height, bool interlaced) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, map);
  GifFreeMapObject(map);
  EGifPutImageDesc(gif, 0, 0, kFrameWidth, kFrameHeight, interlaced, nullptr);
  std::vector<GifPixelType> line(kFrameWidth);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x)
      line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(((x >> 5) + y) & 3);
    EGifPutLine(gif, line.data(), kFrameWidth);
  }
  EGifCloseFile(gif, &error);
  return out;
}

double seconds_of(const std::vector<std::uint8_t>& file) {
  const auto start = std::chrono::steady_clock::now();
  auto image = vistrel::imaging::decode(file);
  benchmark::DoNotOptimize(image->samples.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void small_screen(benchmark::State& state, bool interlaced) {
  const auto hidden = encode(16, 16, interlaced);
  const auto shown = encode(kFrameWidth, kFrameHeight, interlaced);
  if (!vistrel::imaging::decode(hidden) || !vistrel::imaging::decode(shown)) {
    state.SkipWithError("a fixture did not decode");
    return;
  }
  double best_hidden = 1e30;
  double best_shown = 1e30;
  for (auto _ : state) {
    const double hidden_time = seconds_of(hidden);
    best_shown = std::min(best_shown, seconds_of(shown));
    best_hidden = std::min(best_hidden, hidden_time);
    state.SetIterationTime(hidden_time);
  }
  state.counters["ratio"] = best_hidden / best_shown;
  state.counters["small_screen_ms"] = best_hidden * 1e3;
  state.counters["whole_frame_ms"] = best_shown * 1e3;
}

}  // namespace

BENCHMARK_CAPTURE(small_screen, rows_in_order, false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(small_screen, interlaced, true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
