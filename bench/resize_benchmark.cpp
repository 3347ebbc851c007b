// fit_within shrinking a wide picture past the largest texture side, against copying its source with
// memcpy, both in every iteration; "ratio" is fit_within time over copy time (the goal is at most 3).
// And the area filter over index bytes with a palette against the same picture in RGBA8.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <vistrel/imaging/image.hpp>
#include <vistrel/imaging/resize.hpp>

#include "area_filter.hpp"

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

// The same picture filtered from index bytes with a 256-colour palette (a quarter of its colours partly
// transparent) and from its RGBA8 pixels, in every iteration; "ratio" is the indexed time over the RGBA8
// time.
void BM_IndexedFilter(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const auto max_side = static_cast<std::uint32_t>(state.range(2));
  detail::Palette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                  static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i < 192 ? 255 : i)};
  }
  const std::size_t pixels = std::size_t{width} * height;
  std::vector<std::uint8_t> indices(pixels);
  std::vector<std::uint8_t> rgba(pixels * 4);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < pixels; ++i) {
    seed = seed * 1664525U + 1013904223U;
    indices[i] = static_cast<std::uint8_t>(i % width * 255 / width + (seed >> 28));
    std::memcpy(&rgba[i * 4], palette[indices[i]].data(), 4);
  }
  const PictureSize shown = detail::fitted_size(width, height, max_side, max_side, UINT64_MAX);
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4), false};
  const detail::AreaFilter from_rgba8(width, height, out);
  const detail::AreaFilter from_indices(width, height, out, &palette);
  const std::uint64_t band = detail::pixels_per_band(pixels, detail::kPixelsPerBand);
  const auto rows_of = [width](const std::uint8_t* p, std::size_t pixel_bytes) {
    return [p, width, pixel_bytes](std::uint32_t first, std::uint32_t /*end*/, Rgba8Image& /*held*/) {
      return p + std::size_t{first} * width * pixel_bytes;
    };
  };
  Clock::duration indexed_time{};
  Clock::duration rgba8_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    from_rgba8.run(0, out.height, band, rows_of(rgba.data(), 4));
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    from_indices.run(0, out.height, band, rows_of(indices.data(), 1));
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    rgba8_time += t1 - t0;
    indexed_time += t2 - t1;
  }
  state.counters["ratio"] = seconds(indexed_time) / seconds(rgba8_time);
  state.counters["rgba8_ms"] = 1000 * seconds(rgba8_time) / static_cast<double>(state.iterations());
}

// A 24-megapixel palette picture to a window's size.
BENCHMARK(BM_IndexedFilter)
    ->ArgNames({"width", "height", "max_side"})
    ->Args({6000, 4000, 1008})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
