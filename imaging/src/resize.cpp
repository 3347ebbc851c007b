#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <vistrel/imaging/resize.hpp>

// An area filter of its own rather than stb_image_resize: scaling a 20000 x 20000 picture to the largest
// texture side took that library 18 seconds here, and it counts row bytes in an int. This one keeps two
// float rows of the output's width and reads each input row once (a row on a boundary between two
// output rows is kept for the second).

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

struct Sum {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};

void add(Sum& sum, const std::uint8_t* p, float weight, const std::array<float, 256>& lin) {
  const float weight_alpha = weight * static_cast<float>(p[3]) * (1.0F / 255.0F);
  sum.r += weight_alpha * lin[p[0]];
  sum.g += weight_alpha * lin[p[1]];
  sum.b += weight_alpha * lin[p[2]];
  sum.a += weight_alpha;
}

// One input row scaled horizontally: per output pixel the alpha-weighted linear colour and the alpha,
// each summed over the covered area.
void scale_row(const std::uint8_t* row, const std::vector<Span>& spans, std::vector<float>& out) {
  const auto& lin = decode_table();
  float* o = out.data();
  for (const Span& span : spans) {
    Sum sum;
    const std::uint8_t* p = row + std::size_t{span.first} * 4;
    add(sum, p, span.first_weight, lin);
    for (std::uint32_t k = 1; k + 1 < span.count; ++k)
      add(sum, p + std::size_t{k} * 4, 1.0F, lin);
    if (span.count > 1) add(sum, p + (std::size_t{span.count} - 1) * 4, span.last_weight, lin);
    o[0] = sum.r;
    o[1] = sum.g;
    o[2] = sum.b;
    o[3] = sum.a;
    o += 4;
  }
}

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
  const std::vector<Span> columns = spans_of(image.width, out_w);
  const std::vector<Span> rows = spans_of(image.height, out_h);
  const auto& to_srgb = encode_table();
  const float area = static_cast<float>(image.width) / static_cast<float>(out_w) *
                     (static_cast<float>(image.height) / static_cast<float>(out_h));

  std::vector<float> row(std::size_t{out_w} * 4);
  std::vector<float> sum(std::size_t{out_w} * 4);
  std::uint32_t row_index = UINT32_MAX;  // the input row that `row` holds; a boundary row serves twice
  for (std::uint32_t y = 0; y < out_h; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0F);
    const Span& span = rows[y];
    for (std::uint32_t k = 0; k < span.count; ++k) {
      const std::uint32_t in_y = span.first + k;
      if (in_y != row_index) {
        scale_row(image.pixels.data() + std::size_t{in_y} * image.width * 4, columns, row);
        row_index = in_y;
      }
      const float weight = k == 0 ? span.first_weight : (k + 1 == span.count ? span.last_weight : 1.0F);
      for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] += weight * row[i];
    }
    std::uint8_t* o = out.pixels.data() + std::size_t{y} * out_w * 4;
    for (std::size_t x = 0; x < out_w; ++x, o += 4) {
      const float* s = sum.data() + x * 4;
      if (s[3] <= 0) {  // fully transparent: no colour to keep
        std::memset(o, 0, 4);
        continue;
      }
      // Colour was weighted by alpha; dividing by the summed alpha gives straight colour again.
      const float inverse = 1.0F / s[3];
      o[0] = encode(to_srgb, s[0] * inverse);
      o[1] = encode(to_srgb, s[1] * inverse);
      o[2] = encode(to_srgb, s[2] * inverse);
      o[3] = static_cast<std::uint8_t>(std::lround(std::clamp(s[3] / area, 0.0F, 1.0F) * 255.0F));
    }
  }
  return out;
}

}  // namespace vistrel::imaging
