// Premultiplying a 24-megapixel RGBA picture against copying it with memcpy, both in every iteration,
// interleaved; the "ratio" counter is premultiply time over copy time (the time column is both). Also: a
// fresh 96 MB PixelBuffer written once (first touch of every page) against a std::vector of the same size.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/image.hpp>

namespace {

using namespace vistrel::imaging;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 4;

// Random: every pixel its own alpha, the worst case for the table. Gradient: alpha rising across each
// row, as in a soft mask. Opaque: alpha 255 everywhere but the flag not set. Flagged: the flag set.
enum class Alpha { Random, Gradient, Opaque, Flagged };

Rgba8Image picture(Alpha alpha) {
  Rgba8Image image{kWidth, kHeight, PixelBuffer(kBytes), alpha == Alpha::Flagged};
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < kBytes; i += 4) {
    seed = seed * 1664525U + 1013904223U;
    std::memcpy(image.pixels.data() + i, &seed, 4);
    std::uint8_t& a = image.pixels.data()[i + 3];
    if (alpha == Alpha::Gradient) a = static_cast<std::uint8_t>((i / 4) % kWidth * 255 / (kWidth - 1));
    if (alpha == Alpha::Opaque || alpha == Alpha::Flagged) a = 255;
  }
  return image;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_Premultiply(benchmark::State& state) {
  const auto alpha = static_cast<Alpha>(state.range(0));
  Rgba8Image image = picture(alpha);
  PixelBuffer copy(kBytes);
  std::memset(copy.data(), 0, kBytes);  // touched once, so the copy measures bandwidth, not page faults
  Clock::duration premultiply_time{};
  Clock::duration copy_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(copy.data(), image.pixels.data(), kBytes);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    premultiply_srgb(image);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    copy_time += t1 - t0;
    premultiply_time += t2 - t1;
  }
  state.counters["ratio"] = seconds(premultiply_time) / seconds(copy_time);
  state.counters["copy_ms"] = 1000 * seconds(copy_time) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Premultiply)
    ->ArgName("alpha")
    ->Arg(static_cast<int>(Alpha::Random))
    ->Arg(static_cast<int>(Alpha::Gradient))
    ->Arg(static_cast<int>(Alpha::Opaque))
    ->Arg(static_cast<int>(Alpha::Flagged))
    ->Iterations(10)  // a fixed count: the flagged case takes no time, which an adaptive count cannot use
    ->Unit(benchmark::kMillisecond);

// A fresh 96 MB block written once, as a decoder writes its output: PixelBuffer (a private mapping that
// asks for huge pages) against std::vector (the heap, value-initialised, then written). "ratio" is
// PixelBuffer time over vector time.
void BM_FirstTouch(benchmark::State& state) {
  Clock::duration buffer_time{};
  Clock::duration vector_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      PixelBuffer buffer(kBytes);
      std::memset(buffer.data(), 1, kBytes);
      benchmark::DoNotOptimize(buffer.data());
    }
    const auto t1 = Clock::now();
    {
      std::vector<std::uint8_t> vector(kBytes);
      std::memset(vector.data(), 1, kBytes);
      benchmark::DoNotOptimize(vector.data());
    }
    const auto t2 = Clock::now();
    buffer_time += t1 - t0;
    vector_time += t2 - t1;
  }
  state.counters["ratio"] = seconds(buffer_time) / seconds(vector_time);
  state.counters["vector_ms"] = 1000 * seconds(vector_time) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_FirstTouch)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
