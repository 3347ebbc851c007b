// fit_within shrinking a wide picture past the largest texture side, against copying its source with
// memcpy, both in every iteration; "ratio" is fit_within time over copy time (the goal is at most 3).
#include <chrono>
#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include <vistrel/imaging/image.hpp>
#include <vistrel/imaging/resize.hpp>

namespace {

using namespace vistrel::imaging;
using Clock = std::chrono::steady_clock;

// Photo-like colour with alpha varying across the picture (opaque = false), so that every step of the
// filter is taken.
Rgba8Image picture(std::uint32_t width, std::uint32_t height) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  Rgba8Image image{width, height, PixelBuffer(bytes), false};
  std::uint32_t seed = 12345;
  std::uint8_t* p = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      seed = seed * 1664525U + 1013904223U;
      p[0] = static_cast<std::uint8_t>(x * 255 / width + (seed >> 29));
      p[1] = static_cast<std::uint8_t>(y * 255 / height + (seed >> 26 & 7));
      p[2] = static_cast<std::uint8_t>((x + y) >> 4);
      p[3] = static_cast<std::uint8_t>(128 + (x ^ y) % 128);
    }
  }
  return image;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_FitWithin(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const auto max_side = static_cast<std::uint32_t>(state.range(2));
  const Rgba8Image image = picture(width, height);
  PixelBuffer copy(image.pixels.size());
  std::memset(copy.data(), 0, copy.size());  // touched once, so the copy measures bandwidth
  Clock::duration fit_time{};
  Clock::duration copy_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(copy.data(), image.pixels.data(), image.pixels.size());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    const Rgba8Image small = fit_within(image, max_side);
    benchmark::DoNotOptimize(small.pixels.data());
    const auto t2 = Clock::now();
    copy_time += t1 - t0;
    fit_time += t2 - t1;
  }
  state.counters["ratio"] = seconds(fit_time) / seconds(copy_time);
  state.counters["copy_ms"] = 1000 * seconds(copy_time) / static_cast<double>(state.iterations());
}

// 30000 x 4000 to the 16384 texture side of a desktop driver, and the same picture to a quarter of its
// width, where each output pixel covers many input pixels.
BENCHMARK(BM_FitWithin)
    ->ArgNames({"width", "height", "max_side"})
    ->Args({30000, 4000, 16384})
    ->Args({30000, 4000, 8192})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
