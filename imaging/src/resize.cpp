#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <vistrel/imaging/resize.hpp>

#include "area_filter.hpp"
#include "parallel.hpp"
#include "srgb.hpp"

// An area filter of its own rather than stb_image_resize: scaling a 20000 x 20000 picture to the largest
// texture side took that library 18 seconds here, and it counts row bytes in an int. Each output pixel
// is the alpha-weighted linear light of the input area it covers. Bands of output rows run on threads of
// their own; within a band the picture is taken in columns narrow enough that the running sums stay in
// the first-level cache. For each output row of such a column, the input rows it covers are turned into
// linear light and summed down (a row on the boundary between two output rows is converted once and
// kept for the second), then each output pixel sums its few columns with fixed weights, the same count
// for every pixel, so that no loop length varies from one pixel to the next.

namespace vistrel::imaging {
namespace {

// Linear light in steps of 1/65535 to sRGB; fine enough that every output level is reached exactly.
constexpr std::size_t kEncodeSteps = 65536;

const std::vector<std::uint8_t>& encode_table() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(kEncodeSteps);
    for (std::size_t i = 0; i < kEncodeSteps; ++i) {
      t[i] = detail::linear_to_srgb8(static_cast<double>(i) / (kEncodeSteps - 1));
    }
    return t;
  }();
  return table;
}

// How output pixel i covers the input along one axis: `count` input pixels from `first` on, all of
// them whole except perhaps the first and the last, which count with the part of them inside.
struct Span {
  std::uint32_t first;
  std::uint32_t count;
  float first_weight;
  float last_weight;
};

Span span_of(std::uint32_t i, double scale, std::uint32_t in) {
  const double begin = i * scale;
  const double end = std::min<double>(in, (i + 1) * scale);
  const auto first = static_cast<std::uint32_t>(begin);
  const auto last = std::min(in - 1, static_cast<std::uint32_t>(std::ceil(end)) - 1);
  Span s{first, last - first + 1, 1.0F, 1.0F};
  s.first_weight = static_cast<float>(std::min<double>(first + 1, end) - begin);
  if (s.count > 1) s.last_weight = static_cast<float>(end - last);
  return s;
}

std::vector<Span> spans_of(std::uint32_t in, std::uint32_t out) {
  std::vector<Span> spans(out);
  const double scale = static_cast<double>(in) / out;
  for (std::uint32_t i = 0; i < out; ++i)
    spans[i] = span_of(i, scale, in);
  return spans;
}

// Four floats as one value; the compiler keeps them in one vector register.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

// One input pixel as alpha-weighted linear light: r, g and b times alpha, then alpha, all in 0..1.
Float4 linear_pixel(const std::uint8_t* p, const std::array<float, 256>& lin) {
  const float alpha = static_cast<float>(p[3]) * (1.0F / 255.0F);
  const Float4 colour = {lin[p[0]], lin[p[1]], lin[p[2]], 1.0F};
  return colour * alpha;
}

// How the filter has an input pixel's light: worked out from its RGBA8 bytes, or looked up by its index
// byte in the light of the palette's colours, each worked out as for RGBA8, so that both give the same
// floats.
struct Rgba8Light {
  static constexpr std::size_t kBytes = 4;
  const std::array<float, 256>* lin;
  Float4 operator()(const std::uint8_t* p) const { return linear_pixel(p, *lin); }
};

struct IndexedLight {
  static constexpr std::size_t kBytes = 1;
  const Float4* entries;  // 256 of them
  Float4 operator()(const std::uint8_t* p) const { return entries[*p]; }
};

std::vector<Float4> palette_light(const detail::Palette& palette) {
  const auto& lin = detail::srgb8_to_linear_table();
  std::vector<Float4> light(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i)
    light[i] = linear_pixel(palette[i].data(), lin);
  return light;
}

// The horizontal weights: output pixel i sums `taps` consecutive columns from first[i] on, column t
// with weights[i * taps + t]. A span shorter than `taps` gives its further columns weight 0, so that
// every pixel takes the same steps; the running sums have room for those columns past the last.
struct Columns {
  std::vector<std::uint32_t> first;
  std::vector<Float4> weights;  // each in all four lanes
  std::uint32_t taps = 1;
};

Columns columns_of(const std::vector<Span>& spans) {
  Columns c;
  for (const Span& span : spans)
    c.taps = std::max(c.taps, span.count);
  c.first.resize(spans.size());
  c.weights.assign(spans.size() * c.taps, Float4{});
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    c.first[i] = span.first;
    Float4* w = c.weights.data() + i * c.taps;
    std::fill(w, w + span.count, Float4{} + 1.0F);
    w[0] = Float4{} + span.first_weight;
    if (span.count > 1) w[span.count - 1] = Float4{} + span.last_weight;
  }
  return c;
}

// The alpha-weighted linear light of the input rows that one output row covers, summed down with
// `weights` over n columns into `sums`. The first row's light comes from `edge` when it is the row kept
// there; the last row's is kept there for the next output row. Count is the number of rows, or 0 for
// `count` of them.
template <typename Light, std::uint32_t Count, bool FirstKept>
void sum_rows(const Light& light, const std::uint8_t* const* rows, const float* weights, std::uint32_t count,
              std::size_t n, Float4* edge, Float4* sums) {
  const std::uint32_t c = Count == 0 ? count : Count;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = i * Light::kBytes;
    Float4 sum = (FirstKept ? edge[i] : light(rows[0] + at)) * weights[0];
    if (c > 1) {
      for (std::uint32_t k = 1; k + 1 < c; ++k)
        sum += light(rows[k] + at) * weights[k];
      const Float4 last = light(rows[c - 1] + at);
      edge[i] = last;
      sum += last * weights[c - 1];
    }
    sums[i] = sum;
  }
}

template <typename Light, bool FirstKept>
void sum_rows(const Light& light, const std::uint8_t* const* rows, const float* weights, std::uint32_t count,
              std::size_t n, Float4* edge, Float4* sums) {
  switch (count) {
    case 1:
      sum_rows<Light, 1, FirstKept>(light, rows, weights, count, n, edge, sums);
      break;
    case 2:
      sum_rows<Light, 2, FirstKept>(light, rows, weights, count, n, edge, sums);
      break;
    case 3:
      sum_rows<Light, 3, FirstKept>(light, rows, weights, count, n, edge, sums);
      break;
    case 4:
      sum_rows<Light, 4, FirstKept>(light, rows, weights, count, n, edge, sums);
      break;
    default:
      sum_rows<Light, 0, FirstKept>(light, rows, weights, count, n, edge, sums);
      break;
  }
}

// Four output pixels from their summed alpha-weighted linear light over `area` input pixels each, taken
// a channel at a time across the four.
void put_pixels(const Float4 (&p)[4], float area, const std::uint8_t* to_srgb, std::uint8_t* o) {
  // The four pixels turned into their four channels.
  const Float4 rg01 = __builtin_shufflevector(p[0], p[1], 0, 4, 1, 5);
  const Float4 rg23 = __builtin_shufflevector(p[2], p[3], 0, 4, 1, 5);
  const Float4 ba01 = __builtin_shufflevector(p[0], p[1], 2, 6, 3, 7);
  const Float4 ba23 = __builtin_shufflevector(p[2], p[3], 2, 6, 3, 7);
  const Float4 channels[3] = {__builtin_shufflevector(rg01, rg23, 0, 1, 4, 5),
                              __builtin_shufflevector(rg01, rg23, 2, 3, 6, 7),
                              __builtin_shufflevector(ba01, ba23, 0, 1, 4, 5)};
  const Float4 alpha = __builtin_shufflevector(ba01, ba23, 2, 3, 6, 7);
  // Colour was weighted by alpha; dividing by the summed alpha gives straight colour again. A fully
  // transparent pixel has no colour to keep: 0 is what the table gives it. Each clamp is written as the
  // comparison that one vector instruction makes; no value here is NaN.
  const Float4 inverse = alpha > 0.0F ? 1.0F / alpha : Float4{};
  Int4 index[3];
  for (std::size_t c = 0; c < 3; ++c) {
    Float4 v = channels[c] * inverse;
    v = v > 0.0F ? v : Float4{};
    v = v < 1.0F ? v : Float4{} + 1.0F;
    index[c] = __builtin_convertvector(v * static_cast<float>(kEncodeSteps - 1) + 0.5F, Int4);
  }
  Float4 a = alpha / area;
  a = a > 0.0F ? a : Float4{};
  a = a < 1.0F ? a : Float4{} + 1.0F;
  // The value is never negative, so that truncating after adding a half rounds it.
  const Int4 level = __builtin_convertvector(a * 255.0F + 0.5F, Int4);
  // Each pixel one word, one store each: red in the low byte, so that on a little-endian machine it is the
  // first in memory; a big-endian one turns the word around first.
  const Int4 top = level << 24;
  for (std::size_t i = 0; i < 4; ++i, o += 4) {
    auto pixel = static_cast<std::uint32_t>(top[i]) | to_srgb[index[0][i]] |
                 (std::uint32_t{to_srgb[index[1][i]]} << 8) | (std::uint32_t{to_srgb[index[2][i]]} << 16);
    if constexpr (std::endian::native == std::endian::big) pixel = std::byteswap(pixel);
    std::memcpy(o, &pixel, 4);
  }
}

struct Scaling {
  std::uint32_t in_width;
  std::vector<Float4> palette_light;  // for index bytes; empty for RGBA8
  Rgba8Image& out;
  Columns columns;
  std::vector<Span> column_spans;
  std::vector<Span> rows;
  float area;
  std::uint32_t chunk;  // output columns taken at a time
};

// Output pixels [c0, c1) of one row into `o`, from the row's sums down the columns from x0 on. Taps is
// the columns' tap count, or 0 for any.
template <std::uint32_t Taps>
void put_row(const Scaling& s, const Float4* sums, std::uint32_t x0, std::uint32_t c0, std::uint32_t c1,
             std::uint8_t* o, const std::uint8_t* to_srgb) {
  const std::uint32_t taps = Taps == 0 ? s.columns.taps : Taps;
  for (std::uint32_t i = c0; i < c1; i += 4, o += 16) {
    // Four at a time; past the end of the run its last pixel is made again and not kept.
    Float4 sum[4];
    for (std::uint32_t j = 0; j < 4; ++j) {
      const std::uint32_t at = std::min(i + j, c1 - 1);
      const Float4* a = sums + (s.columns.first[at] - x0);
      const Float4* w = s.columns.weights.data() + std::size_t{at} * taps;
      sum[j] = a[0] * w[0];
      for (std::uint32_t t = 1; t < taps; ++t)
        sum[j] += a[t] * w[t];
    }
    if (i + 4 <= c1) {
      put_pixels(sum, s.area, to_srgb, o);
    } else {
      std::uint8_t rest[16];
      put_pixels(sum, s.area, to_srgb, rest);
      std::memcpy(o, rest, std::size_t{c1 - i} * 4);
    }
  }
}

void put_row(const Scaling& s, const Float4* sums, std::uint32_t x0, std::uint32_t c0, std::uint32_t c1,
             std::uint8_t* o, const std::uint8_t* to_srgb) {
  switch (s.columns.taps) {
    case 2:
      put_row<2>(s, sums, x0, c0, c1, o, to_srgb);
      break;
    case 3:
      put_row<3>(s, sums, x0, c0, c1, o, to_srgb);
      break;
    case 4:
      put_row<4>(s, sums, x0, c0, c1, o, to_srgb);
      break;
    case 5:
      put_row<5>(s, sums, x0, c0, c1, o, to_srgb);
      break;
    default:
      put_row<0>(s, sums, x0, c0, c1, o, to_srgb);
      break;
  }
}

// Scratch of one worker thread, kept across its bands.
struct Scratch {
  std::vector<Float4> sums;
  std::vector<Float4> edge;
  std::vector<const std::uint8_t*> rows;
  std::vector<float> weights;
  Rgba8Image held;  // input rows that had to be made for the band
};

// Output rows [begin, end), output columns [c0, c1), from the input rows at `input`, which holds row
// `first_row` first, each pixel's light had by `light`.
template <typename Light>
void scale_chunk(const Scaling& s, const Light& light, std::size_t begin, std::size_t end, std::uint32_t c0,
                 std::uint32_t c1, const std::uint8_t* input, std::uint32_t first_row, Scratch& scratch) {
  const std::uint8_t* to_srgb = encode_table().data();
  const std::uint32_t x0 = s.column_spans[c0].first;
  const std::uint32_t x1 = s.column_spans[c1 - 1].first + s.column_spans[c1 - 1].count;
  const std::size_t n = x1 - x0;
  // The running sums have room for the columns that the last pixels' taps reach past the run.
  if (scratch.sums.size() < n + s.columns.taps) scratch.sums.resize(n + s.columns.taps);
  if (scratch.edge.size() < n) scratch.edge.resize(n);
  const std::size_t in_stride = std::size_t{s.in_width} * Light::kBytes;
  const std::uint8_t* in = input + std::size_t{x0} * Light::kBytes;
  std::uint32_t edge_row = UINT32_MAX;  // the input row whose linear light `edge` holds
  auto& rows = scratch.rows;
  auto& weights = scratch.weights;
  for (std::size_t y = begin; y < end; ++y) {
    const Span& span = s.rows[y];
    rows.resize(span.count);
    weights.assign(span.count, 1.0F);
    for (std::uint32_t k = 0; k < span.count; ++k)
      rows[k] = in + std::size_t{span.first + k - first_row} * in_stride;
    weights[0] = span.first_weight;
    if (span.count > 1) weights[span.count - 1] = span.last_weight;
    // The last row may be the first of the next output row: its light is converted once, kept for both.
    if (span.first == edge_row) {
      sum_rows<Light, true>(light, rows.data(), weights.data(), span.count, n, scratch.edge.data(),
                            scratch.sums.data());
    } else {
      sum_rows<Light, false>(light, rows.data(), weights.data(), span.count, n, scratch.edge.data(),
                             scratch.sums.data());
    }
    if (span.count > 1) edge_row = span.first + span.count - 1;
    put_row(s, scratch.sums.data(), x0, c0, c1, s.out.pixels.data() + (y * s.out.width + c0) * 4, to_srgb);
  }
}

// Output rows [begin, end), a run of columns at a time.
template <typename Light>
void scale_rows(const Scaling& s, const Light& light, std::size_t begin, std::size_t end,
                const std::uint8_t* input, std::uint32_t first_row, Scratch& scratch) {
  for (std::uint32_t c0 = 0; c0 < s.out.width; c0 += s.chunk)
    scale_chunk(s, light, begin, end, c0, std::min(s.out.width, c0 + s.chunk), input, first_row, scratch);
}

void scale_rows(const Scaling& s, std::size_t begin, std::size_t end, const std::uint8_t* input,
                std::uint32_t first_row, Scratch& scratch) {
  if (s.palette_light.empty()) {
    scale_rows(s, Rgba8Light{&detail::srgb8_to_linear_table()}, begin, end, input, first_row, scratch);
  } else {
    scale_rows(s, IndexedLight{s.palette_light.data()}, begin, end, input, first_row, scratch);
  }
}

constexpr std::uint32_t kColumnsPerChunk = 1024;

// The threads that take the filter's bands: every usable core, up to kFilterThreads.
std::size_t filter_workers() {
  return std::clamp<std::size_t>(usable_cores(), 1, detail::kFilterThreads);
}

Rgba8Image copy_of(const Rgba8Image& image) {
  Rgba8Image out{image.width, image.height, PixelBuffer(image.pixels.size()), image.opaque};
  if (image.pixels.empty()) return out;
  if (out.pixels.data() == nullptr) return {};
  std::memcpy(out.pixels.data(), image.pixels.data(), image.pixels.size());
  return out;
}

}  // namespace

namespace detail {

PictureSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                        std::uint32_t box_height, std::uint64_t max_pixels) {
  const std::uint64_t box_w = box_width == 0 ? UINT32_MAX : box_width;
  const std::uint64_t box_h = box_height == 0 ? UINT32_MAX : box_height;
  max_pixels = std::max<std::uint64_t>(max_pixels, 1);
  if (width == 0 || height == 0 ||
      (width <= box_w && height <= box_h && std::uint64_t{width} * height <= max_pixels)) {
    return {width, height};
  }
  // The axis the box bounds most: box_w / width <= box_h / height, multiplied out.
  const bool by_width = box_w * height <= box_h * width;
  const std::uint64_t along = by_width ? width : height;
  const std::uint64_t across = by_width ? height : width;
  const auto across_at = [&](std::uint64_t length) {
    return std::max<std::uint64_t>(1, (across * length + along / 2) / along);
  };
  std::uint64_t length = std::min(along, by_width ? box_w : box_h);
  if (length * across_at(length) > max_pixels) {
    // Near the square root of the area's share, then down to the first length whose size keeps to it.
    const double estimate =
        std::sqrt(static_cast<double>(max_pixels) * static_cast<double>(along) / static_cast<double>(across));
    length = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(estimate) + 1, 1, length);
    while (length > 1 && length * across_at(length) > max_pixels)
      --length;
  }
  const auto other = static_cast<std::uint32_t>(across_at(length));
  return by_width ? PictureSize{static_cast<std::uint32_t>(length), other}
                  : PictureSize{other, static_cast<std::uint32_t>(length)};
}

std::uint64_t pixels_per_band(std::uint64_t pixels, std::uint64_t most) {
  constexpr std::uint64_t kBandsPerWorker = 2;
  return std::clamp(pixels / (filter_workers() * kBandsPerWorker), kLeastPixelsPerBand,
                    std::max(most, kLeastPixelsPerBand));
}

std::uint8_t* band_room(Rgba8Image& held, std::size_t pixels) {
  if (held.pixels.size() < pixels * 4) {
    held = {};  // the previous band's buffer goes before a larger one is had
    held.pixels = PixelBuffer(pixels * 4);
  }
  return held.pixels.data();
}

struct AreaFilter::Plan {
  Scaling scaling;
  std::uint32_t in_height;
};

AreaFilter::AreaFilter(std::uint32_t in_width, std::uint32_t in_height, Rgba8Image& out,
                       const Palette* palette) {
  const float area = static_cast<float>(in_width) / static_cast<float>(out.width) *
                     (static_cast<float>(in_height) / static_cast<float>(out.height));
  std::vector<Span> column_spans = spans_of(in_width, out.width);
  Columns columns = columns_of(column_spans);
  // About this many input columns at a time keep the running sums and the kept row in the first-level
  // cache.
  const auto chunk = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::uint64_t{kColumnsPerChunk} * out.width / in_width));
  std::vector<Float4> light;
  if (palette != nullptr) light = palette_light(*palette);
  plan_ = std::make_unique<const Plan>(
      Plan{Scaling{in_width, std::move(light), out, std::move(columns), std::move(column_spans),
                   spans_of(in_height, out.height), area, chunk},
           in_height});
}

AreaFilter::~AreaFilter() = default;

std::uint32_t AreaFilter::first_row(std::uint32_t out_begin) const {
  const auto& rows = plan_->scaling.rows;
  return out_begin < rows.size() ? rows[out_begin].first : plan_->in_height;
}

std::uint32_t AreaFilter::end_row(std::uint32_t out_end) const {
  if (out_end == 0) return 0;
  const Span& last = plan_->scaling.rows[out_end - 1];
  return last.first + last.count;
}

bool AreaFilter::run(std::uint32_t out_begin, std::uint32_t out_end, std::uint64_t pixels_per_band,
                     const InputRows& rows, std::span<Rgba8Image> kept) const {
  if (out_begin >= out_end) return true;
  const Scaling& s = plan_->scaling;
  const std::uint64_t pixels_per_row = std::uint64_t{s.in_width} * plan_->in_height / s.out.height;
  const auto rows_per_band = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      pixels_per_band / std::max<std::uint64_t>(pixels_per_row, 1), 1, out_end - out_begin));
  const std::uint32_t bands = (out_end - out_begin + rows_per_band - 1) / rows_per_band;
  // The filter is bound by arithmetic, not by memory, and a viewer waits for it to show the picture:
  // every usable core, up to eight, takes bands in turn until none is left, so that a thread held up by
  // other work on the machine (the decoder that writes the next rows) holds up no more than its band.
  const std::size_t workers = filter_workers();
  std::atomic<std::uint32_t> next_band{0};
  std::atomic<bool> failed{false};
  const auto take_bands = [&](std::size_t worker, std::size_t /*end_worker*/) {
    Scratch scratch;
    // A buffer kept by the caller serves this thread's rows, and is kept again for its next call.
    const bool keeps = worker < kept.size();
    if (keeps) std::swap(scratch.held, kept[worker]);
    for (std::uint32_t band = next_band++; band < bands && !failed; band = next_band++) {
      const std::uint32_t begin = out_begin + band * rows_per_band;
      const std::uint32_t end = std::min(out_end, begin + rows_per_band);
      const std::uint32_t first = first_row(begin);
      const std::uint8_t* input = rows(first, end_row(end), scratch.held);
      if (input == nullptr) {
        failed = true;
        break;
      }
      scale_rows(s, begin, end, input, first, scratch);
    }
    if (keeps) std::swap(scratch.held, kept[worker]);
  };
  // One part for each worker; each takes bands until none is left.
  const std::size_t parts = std::min<std::size_t>(workers, bands);
  detail::run_in_parts(parts, 1, take_bands, parts);
  return !failed;
}

}  // namespace detail

Rgba8Image fit_within(const Rgba8Image& image, std::uint32_t max_side) {
  max_side = std::max(max_side, 1U);
  const PictureSize size = detail::fitted_size(image.width, image.height, max_side, max_side, UINT64_MAX);
  if (size.width == image.width && size.height == image.height) return copy_of(image);

  Rgba8Image out{size.width, size.height, PixelBuffer(std::size_t{size.width} * size.height * 4),
                 image.opaque};
  if (out.pixels.data() == nullptr) return {};
  const detail::AreaFilter filter(image.width, image.height, out);
  const std::size_t stride = std::size_t{image.width} * 4;
  const std::uint8_t* pixels = image.pixels.data();
  filter.run(0, out.height,
             detail::pixels_per_band(std::uint64_t{image.width} * image.height, detail::kPixelsPerBand),
             [pixels, stride](std::uint32_t first, std::uint32_t /*end*/, Rgba8Image& /*held*/) {
               return pixels + std::size_t{first} * stride;
             });
  return out;
}

}  // namespace vistrel::imaging
