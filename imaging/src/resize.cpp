#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <vistrel/imaging/resize.hpp>

#include "parallel.hpp"

// An area filter of its own rather than stb_image_resize: scaling a 20000 x 20000 picture to the largest
// texture side took that library 18 seconds here, and it counts row bytes in an int. Each input row is
// turned into alpha-weighted linear light once (a row on a boundary between two output rows is kept for
// the second), summed across into a row of the output's width, and those rows are summed down. Bands of
// output rows run on a few threads, each with rows of its own.

namespace vistrel::imaging {
namespace {

// sRGB value to linear light.
const std::array<float, 256>& decode_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int k = 0; k < 256; ++k) {
      const double c = k / 255.0;
      t[static_cast<std::size_t>(k)] =
          static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

// Linear light in steps of 1/65535 to sRGB; fine enough that every output level is reached exactly.
constexpr std::size_t kEncodeSteps = 65536;

const std::vector<std::uint8_t>& encode_table() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(kEncodeSteps);
    for (std::size_t i = 0; i < kEncodeSteps; ++i) {
      const double v = static_cast<double>(i) / (kEncodeSteps - 1);
      const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      t[i] = static_cast<std::uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
    }
    return t;
  }();
  return table;
}

std::uint8_t encode(const std::vector<std::uint8_t>& table, float linear) {
  const float scaled = std::clamp(linear, 0.0F, 1.0F) * static_cast<float>(kEncodeSteps - 1);
  return table[static_cast<std::size_t>(scaled + 0.5F)];  // NOLINT(bugprone-incorrect-roundings): >= 0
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

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store4(float* p, Float4 v) {
  std::memcpy(p, &v, sizeof v);
}

// One input pixel as alpha-weighted linear light: r, g and b times alpha, then alpha, all in 0..1.
Float4 linear_pixel(const std::uint8_t* p, const std::array<float, 256>& lin) {
  const float alpha = static_cast<float>(p[3]) * (1.0F / 255.0F);
  const Float4 colour = {lin[p[0]], lin[p[1]], lin[p[2]], 1.0F};
  return colour * alpha;
}

// One input row scaled horizontally: per output pixel the alpha-weighted linear light summed over the
// covered area. A pixel on the boundary of two output pixels is converted once and serves both.
void scale_row(const std::uint8_t* row, const std::vector<Span>& spans, float* out) {
  const auto& lin = decode_table();
  Float4 shared{};
  std::uint32_t shared_index = UINT32_MAX;
  for (const Span& span : spans) {
    const std::uint8_t* p = row + std::size_t{span.first} * 4;
    const Float4 first = span.first == shared_index ? shared : linear_pixel(p, lin);
    Float4 sum = first * span.first_weight;
    for (std::uint32_t k = 1; k + 1 < span.count; ++k)
      sum += linear_pixel(p + std::size_t{k} * 4, lin);
    if (span.count > 1) {
      shared_index = span.first + span.count - 1;
      shared = linear_pixel(p + (std::size_t{span.count} - 1) * 4, lin);
      sum += shared * span.last_weight;
    } else {
      shared_index = span.first;
      shared = first;
    }
    store4(out, sum);
    out += 4;
  }
}

struct Scaling {
  const Rgba8Image& in;
  Rgba8Image& out;
  std::vector<Span> columns;
  std::vector<Span> rows;
  float area;
};

// Output rows [begin, end).
void scale_rows(const Scaling& s, std::size_t begin, std::size_t end) {
  const auto& to_srgb = encode_table();
  const std::uint32_t in_w = s.in.width;
  const std::uint32_t out_w = s.out.width;
  std::vector<float> row(std::size_t{out_w} * 4);
  std::vector<float> sum(std::size_t{out_w} * 4);
  std::uint32_t row_index = UINT32_MAX;  // the input row that `row` holds; a boundary row serves twice
  for (std::size_t y = begin; y < end; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0F);
    const Span& span = s.rows[y];
    for (std::uint32_t k = 0; k < span.count; ++k) {
      const std::uint32_t in_y = span.first + k;
      if (in_y != row_index) {
        scale_row(s.in.pixels.data() + std::size_t{in_y} * in_w * 4, s.columns, row.data());
        row_index = in_y;
      }
      const float weight = k == 0 ? span.first_weight : (k + 1 == span.count ? span.last_weight : 1.0F);
      for (std::size_t i = 0; i < sum.size(); i += 4)
        store4(sum.data() + i, load4(sum.data() + i) + load4(row.data() + i) * weight);
    }
    std::uint8_t* o = s.out.pixels.data() + y * out_w * 4;
    for (std::size_t x = 0; x < out_w; ++x, o += 4) {
      const float* p = sum.data() + x * 4;
      if (p[3] <= 0) {  // fully transparent: no colour to keep
        std::memset(o, 0, 4);
        continue;
      }
      // Colour was weighted by alpha; dividing by the summed alpha gives straight colour again.
      const float inverse = 1.0F / p[3];
      o[0] = encode(to_srgb, p[0] * inverse);
      o[1] = encode(to_srgb, p[1] * inverse);
      o[2] = encode(to_srgb, p[2] * inverse);
      // NOLINTNEXTLINE(bugprone-incorrect-roundings): the value is never negative
      o[3] = static_cast<std::uint8_t>(std::clamp(p[3] / s.area, 0.0F, 1.0F) * 255.0F + 0.5F);
    }
  }
}

// About this many input pixels make a band worth a thread of its own.
constexpr std::uint64_t kPixelsPerBand = std::uint64_t{1} << 20;

Rgba8Image copy_of(const Rgba8Image& image) {
  Rgba8Image out{image.width, image.height, PixelBuffer(image.pixels.size()), image.opaque};
  if (image.pixels.empty()) return out;
  if (out.pixels.data() == nullptr) return {};
  std::memcpy(out.pixels.data(), image.pixels.data(), image.pixels.size());
  return out;
}

}  // namespace

Rgba8Image fit_within(const Rgba8Image& image, std::uint32_t max_side) {
  max_side = std::max(max_side, 1U);
  if (image.width <= max_side && image.height <= max_side) return copy_of(image);

  // The longer side becomes max_side; the shorter is scaled by the same factor, rounded, at least 1.
  const bool wide = image.width >= image.height;
  const std::uint64_t longer = wide ? image.width : image.height;
  const std::uint64_t shorter = wide ? image.height : image.width;
  const auto scaled =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (shorter * max_side + longer / 2) / longer));
  const std::uint32_t out_w = wide ? max_side : scaled;
  const std::uint32_t out_h = wide ? scaled : max_side;

  Rgba8Image out{out_w, out_h, PixelBuffer(std::size_t{out_w} * out_h * 4), image.opaque};
  if (out.pixels.data() == nullptr) return {};
  const float area = static_cast<float>(image.width) / static_cast<float>(out_w) *
                     (static_cast<float>(image.height) / static_cast<float>(out_h));
  const Scaling scaling{image, out, spans_of(image.width, out_w), spans_of(image.height, out_h), area};
  const std::uint64_t pixels_per_row = std::uint64_t{image.width} * image.height / out_h;
  const auto rows_per_band = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, kPixelsPerBand / std::max<std::uint64_t>(pixels_per_row, 1)));
  detail::run_in_parts(out_h, rows_per_band,
                       [&scaling](std::size_t begin, std::size_t end) { scale_rows(scaling, begin, end); });
  return out;
}

}  // namespace vistrel::imaging
