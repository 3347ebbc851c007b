// Image files are outside bytes: whatever they hold, decoding gives a picture or an error value, the
// picture's buffer is as large as its size says, two decodes over differently filled heaps give the same
// result (no decoder hands on bytes it did not write), the direct RGBA route agrees with converting the
// stored samples, a PNG gets libpng's answer (libpng_check.hpp), and orienting, premultiplying and scaling
// the result stay within its buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include <malloc.h>

#include <vistrel/imaging.hpp>

#include "libpng_check.hpp"

namespace {

using namespace vistrel::imaging;

// Above this many pixels only the stored decode runs, so that one input stays well within the fuzzer's
// memory limit even when the budget allows a 512 MiB picture.
constexpr std::uint64_t kCompareLimit = std::uint64_t{1} << 24;

// Above this many pixels the fitted decodes are not compared: each pass of the area filter over a few
// million pixels takes seconds in this instrumented build, and the comparison takes three.
constexpr std::uint64_t kFitCompareLimit = std::uint64_t{1} << 20;

void check_stored(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0) std::abort();
  if (image.samples.size() != std::uint64_t{image.width} * image.height * bytes_per_pixel(image.color))
    std::abort();
  if (image.samples.size() > kPixelBudget) std::abort();
}

void check_rgba(const Rgba8Image& image) {
  if (image.pixels.size() != std::uint64_t{image.width} * image.height * 4) std::abort();
}

// AddressSanitizer's allocator ignores glibc's fill pattern, and fills fresh blocks itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapFillWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kHeapFillWorks = false;
#else
constexpr bool kHeapFillWorks = true;
#endif
#else
constexpr bool kHeapFillWorks = true;
#endif

// Makes glibc fill every block it hands out with a byte derived from `fill` (and freed ones with
// `fill`), and every pixel buffer, fresh or a kept block, start filled with `fill`, so that bytes a
// decoder never wrote differ between runs instead of being whatever is left.
void fill_heap_with(int fill) {
  // The fuzzer and the replay call in from one thread, and nothing else allocates meanwhile.
  if constexpr (kHeapFillWorks) mallopt(M_PERTURB, fill);  // NOLINT(concurrency-mt-unsafe)
  fill_pixel_buffers_with(fill);
}

// Large blocks let go are kept for the next decodes, as a viewer keeps them from step to step, so that
// the second decode of an input runs on the first one's blocks: within the fuzzer's memory limit.
constexpr std::size_t kKeptBlocks = std::size_t{256} << 20;

// The same outcome of two decodes: the same error text, or the same size, colour type and samples.
[[maybe_unused]] void check_same(const std::expected<DecodedImage, ImageError>& a,
                                 const std::expected<DecodedImage, ImageError>& b) {
  if (a.has_value() != b.has_value()) std::abort();
  if (!a) {
    if (to_string(a.error()) != to_string(b.error())) std::abort();
    return;
  }
  if (a->width != b->width || a->height != b->height || a->color != b->color) std::abort();
  if (a->samples.size() != b->samples.size()) std::abort();
  if (std::memcmp(a->samples.data(), b->samples.data(), a->samples.size()) != 0) std::abort();
}

// Decoded for a fit, a picture has the pixels of the whole one filtered down to the fit (widened a band at
// a time, a JPEG filtered as its lines come), and a reduced JPEG decode gives the same size.
void check_fitted(std::span<const std::uint8_t> bytes, const Rgba8Image& direct, std::size_t size) {
  PictureSize full;
  const auto side = static_cast<std::uint32_t>(1 + size % 97);
  const auto fitted = decode_rgba8_fitted(bytes, {side, side, false}, &full);
  if (!fitted) {
    if (fitted.error().kind != ErrorKind::MemoryLimit) std::abort();
    return;
  }
  check_rgba(*fitted);
  if (full.width != direct.width || full.height != direct.height) std::abort();
  const Rgba8Image whole = fit_within(direct, std::max(fitted->width, fitted->height));
  if (whole.width != fitted->width || whole.height != fitted->height) std::abort();
  if (std::memcmp(whole.pixels.data(), fitted->pixels.data(), whole.pixels.size()) != 0) std::abort();
  const auto reduced = decode_rgba8_fitted(bytes, {side, side, true});
  if (reduced) {
    check_rgba(*reduced);
    if (reduced->width != fitted->width || reduced->height != fitted->height) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  [[maybe_unused]] static const bool keeping = (keep_spare_blocks(kKeptBlocks), true);
  const std::span<const std::uint8_t> bytes(data, size);
  vistrel::fuzz::check_png_against_libpng(bytes, kCompareLimit);
  const auto orientation = exif_orientation(bytes);
  if (orientation && (*orientation < 1 || *orientation > 8)) std::abort();
  fill_heap_with(0x5A);
  auto stored = decode(bytes);
  if (stored) {
    check_stored(*stored);
    if (std::uint64_t{stored->width} * stored->height > kCompareLimit) {
      fill_heap_with(0);
      return 0;
    }
  }
  if constexpr (kHeapFillWorks) {
    fill_heap_with(0xC3);
    check_same(stored, decode(bytes));
  }

  fill_heap_with(0x96);
  auto direct = decode_rgba8(bytes);
  fill_heap_with(0);
  const bool memory = (!stored && stored.error().kind == ErrorKind::MemoryLimit) ||
                      (!direct && direct.error().kind == ErrorKind::MemoryLimit);
  if (stored.has_value() != direct.has_value() && !memory) std::abort();
  if (!stored || !direct) {
    // A WebP that fails whole fails fitted with the same error: its incremental decoder, left to itself,
    // would take some files that end early.
    if (!memory && guess_format(bytes) == ImageFormat::WebP) {
      const auto side = static_cast<std::uint32_t>(1 + size % 97);
      const auto fitted = decode_rgba8_fitted(bytes, {side, side, false});
      if (fitted || to_string(fitted.error()) != to_string(direct.error())) std::abort();
    }
    return 0;
  }
  check_rgba(*direct);

  const Rgba8Image converted = to_rgba8(std::move(*stored));
  check_rgba(converted);
  if (converted.width != direct->width || converted.height != direct->height) std::abort();
  if (std::memcmp(converted.pixels.data(), direct->pixels.data(), direct->pixels.size()) != 0) std::abort();
  // The flag may be false where the source had no alpha, never true where it had.
  if (direct->opaque) {
    for (std::size_t i = 3; i < direct->pixels.size(); i += 4) {
      if (direct->pixels.data()[i] != 255) std::abort();
    }
  }

  if (std::uint64_t{direct->width} * direct->height <= kFitCompareLimit) check_fitted(bytes, *direct, size);

  Rgba8Image turned = apply_orientation(std::move(*direct), orientation.value_or(1));
  check_rgba(turned);
  direct = std::move(turned);

  premultiply_srgb(*direct);
  const Rgba8Image small = fit_within(*direct, 48);
  check_rgba(small);
  if (small.width > 48 || small.height > 48 || small.width == 0 || small.height == 0) std::abort();
  return 0;
}
