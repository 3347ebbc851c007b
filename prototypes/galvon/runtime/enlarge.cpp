#include "enlarge.hpp"
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <vistrel/imaging/cores.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace galvon {

namespace {

// Where one destination position along an axis samples the source: the first of the two source pixels
// it lies between, and the weight of the second in 256ths (0: the first alone, the second is not read).
// The positions are those of Qt's smooth enlargement: pixel centres mapped in 16.16 fixed point, with
// the step truncated, and no blending before the first source pixel's centre or after the last one's.
struct Sample {
  int first = 0;
  std::uint32_t weight = 0;
};

std::vector<Sample> samples(int source, int target) {
  std::vector<Sample> out(static_cast<std::size_t>(target));
  const std::int64_t step = (static_cast<std::int64_t>(source) << 16) / target;
  std::int64_t position = std::int64_t{0x8000} * source / target - 0x8000;
  for (Sample& sample : out) {
    const auto pixel = static_cast<int>(position >> 16);
    sample.first = std::max(pixel, 0);
    sample.weight = pixel < 0 || pixel >= source - 1 ? 0 : static_cast<std::uint32_t>((position >> 8) & 0xff);
    position += step;
  }
  return out;
}

// a * (256 - w) + b * w over 256, truncated, in each of the four 8-bit channels (two at a time, each in
// a 16-bit lane that the product cannot overflow).
std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  constexpr std::uint32_t kLanes = 0x00ff00ffU;
  const std::uint32_t v = 256 - w;
  const std::uint32_t even = (((a & kLanes) * v + (b & kLanes) * w) >> 8) & kLanes;
  const std::uint32_t odd = (((a >> 8) & kLanes) * v + ((b >> 8) & kLanes) * w) & ~kLanes;
  return even | odd;
}

// The rows' and the columns' samples, with each column's weight also as four 16-bit lanes (one for each
// channel) for the vector blend.
struct Enlargement {
  const QImage& source;
  QImage& target;
  std::vector<Sample> columns;
  std::vector<Sample> rows;
  std::vector<std::uint64_t> column_weights;

  // Rows [begin, end) of the target: each blends two source rows first, then two pixels of that blend,
  // truncating after each step as Qt's bilinear blend does. `line` holds a source row and one pixel
  // more, so that a column's second pixel can always be read, with weight 0 past the row's end.
  void run(int begin, int end, std::vector<std::uint32_t>& line) const {
    const std::size_t width = line.size() - 1;
    for (int y = begin; y < end; ++y) {
      const Sample row = rows[static_cast<std::size_t>(y)];
      const auto* top = reinterpret_cast<const std::uint32_t*>(source.constScanLine(row.first));
      if (row.weight > 0) {
        const auto* bottom = reinterpret_cast<const std::uint32_t*>(source.constScanLine(row.first + 1));
        blend_rows(top, bottom, row.weight, line.data(), width);
      } else {
        std::copy_n(top, width, line.begin());
      }
      blend_columns(line.data(), reinterpret_cast<std::uint32_t*>(target.scanLine(y)));
    }
  }

  static void blend_rows(const std::uint32_t* top, const std::uint32_t* bottom, std::uint32_t weight,
                         std::uint32_t* out, std::size_t width) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i v = _mm_set1_epi16(static_cast<short>(256 - weight));
    // Four pixels at a time, each channel in a 16-bit lane: the sum is at most 255 * 256.
    for (; x + 4 <= width; x += 4) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x));
      const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), v),
                                                       _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w)),
                                         8);
      const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), v),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w)),
                                          8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < width; ++x)
      out[x] = mix(top[x], bottom[x], weight);
  }

  void blend_columns(const std::uint32_t* line, std::uint32_t* out) const {
    std::size_t x = 0;
    const std::size_t width = columns.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i whole = _mm_set1_epi16(256);
    // Two target pixels per blend, four per store: each reads its pair of neighbours in one load.
    const auto two = [&](std::size_t at) {
      const __m128i first = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + columns[at].first)), zero);
      const __m128i second = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + columns[at + 1].first)), zero);
      const __m128i left = _mm_unpacklo_epi64(first, second);
      const __m128i right = _mm_unpackhi_epi64(first, second);
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column_weights.data() + at));
      return _mm_srli_epi16(
          _mm_add_epi16(_mm_mullo_epi16(left, _mm_sub_epi16(whole, w)), _mm_mullo_epi16(right, w)), 8);
    };
    for (; x + 4 <= width; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(two(x), two(x + 2)));
#endif
    for (; x < width; ++x) {
      const auto at = static_cast<std::size_t>(columns[x].first);
      out[x] = mix(line[at], line[at + 1], columns[x].weight);
    }
  }
};

std::vector<std::uint64_t> lane_weights(const std::vector<Sample>& columns) {
  std::vector<std::uint64_t> weights;
  weights.reserve(columns.size());
  for (const Sample& column : columns)
    weights.push_back(std::uint64_t{column.weight} * 0x0001000100010001ULL);
  return weights;
}

// Below this many target pixels a share of the rows is not worth handing to another thread.
constexpr qsizetype kPixelsPerShare = qsizetype{1} << 17;
constexpr int kMostShares = 4;

}  // namespace

QImage enlarged(const QImage& source, QSize size) {
  if (source.format() != QImage::Format_ARGB32_Premultiplied || source.isNull() || size.isEmpty() ||
      size.width() < source.width() || size.height() < source.height()) {
    return {};
  }
  QImage target(size, QImage::Format_ARGB32_Premultiplied);
  if (target.isNull()) return {};
  target.setDevicePixelRatio(source.devicePixelRatio());
  const int height = size.height();
  QThreadPool* pool = QThreadPool::globalInstance();
  int shares = static_cast<int>(
      std::clamp<qsizetype>(qsizetype{size.width()} * height / kPixelsPerShare, 1, kMostShares));
  shares = std::min({shares, height,
                     static_cast<int>(std::min<std::size_t>(vistrel::imaging::usable_cores(), kMostShares))});
  if (pool == nullptr || pool->contains(QThread::currentThread())) shares = 1;
  // Everything the rows need is allocated here, where running out of memory can still fall back.
  std::optional<Enlargement> enlargement;
  std::vector<std::vector<std::uint32_t>> lines;
  try {
    auto columns = samples(source.width(), size.width());
    auto weights = lane_weights(columns);
    enlargement.emplace(source, target, std::move(columns), samples(source.height(), size.height()),
                        std::move(weights));
    lines.assign(static_cast<std::size_t>(shares),
                 std::vector<std::uint32_t>(static_cast<std::size_t>(source.width()) + 1));
  } catch (const std::bad_alloc&) {
    return {};
  }
  // The other threads take the first shares; this one the last, and then waits for theirs.
  QSemaphore done;
  int begin = 0;
  for (int i = 0; i < shares - 1; ++i) {
    const int end = begin + height / shares;
    pool->start([&enlargement, &done, &line = lines[static_cast<std::size_t>(i)], begin, end] {
      enlargement->run(begin, end, line);
      done.release();
    });
    begin = end;
  }
  enlargement->run(begin, height, lines.back());
  done.acquire(shares - 1);
  return target;
}

}  // namespace galvon
