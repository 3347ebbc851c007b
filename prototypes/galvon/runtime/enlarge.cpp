#include "enlarge.hpp"
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <vistrel/imaging/cores.hpp>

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

// Sixteen 8-bit channels (four pixels) and eight 16-bit ones, as GCC's and clang's vector extensions
// give them on every target: one SIMD register where the machine has one, scalar code where it has none.
using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));

// Where a 16-bit lane keeps its low byte: first on a little-endian machine, second on a big-endian one.
constexpr bool kLowByteFirst = std::endian::native == std::endian::little;

// Eight bytes, each the low byte of a 16-bit lane whose high byte is 0.
U16x8 widen(U8x8 v) {
  const U8x8 zero{};
  if constexpr (kLowByteFirst) {
    return std::bit_cast<U16x8>(
        __builtin_shufflevector(v, zero, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  } else {
    return std::bit_cast<U16x8>(
        __builtin_shufflevector(zero, v, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  }
}

// The high bytes of the lanes of `low` and then of `high`: each lane over 256, truncated.
U8x16 over_256(U16x8 low, U16x8 high) {
  const auto a = std::bit_cast<U8x16>(low);
  const auto b = std::bit_cast<U8x16>(high);
  if constexpr (kLowByteFirst) {
    return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  } else {
    return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  }
}

U8x8 low_half(U8x16 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}

U8x8 high_half(U8x16 v) {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

// a * (256 - w) + b * w in each 16-bit lane, at most 255 * 256; over_256 then gives the blend.
U16x8 weighted(U16x8 a, U16x8 b, U16x8 w) {
  const U16x8 whole = U16x8{} + 256;
  return a * (whole - w) + b * w;
}

template <typename Vector>
Vector load(const void* from) {
  Vector v;
  std::memcpy(&v, from, sizeof v);
  return v;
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
    const U16x8 w = U16x8{} + static_cast<std::uint16_t>(weight);
    // Four pixels at a time, each channel in a 16-bit lane.
    for (; x + 4 <= width; x += 4) {
      const auto t = load<U8x16>(top + x);
      const auto b = load<U8x16>(bottom + x);
      const U8x16 blend = over_256(weighted(widen(low_half(t)), widen(low_half(b)), w),
                                   weighted(widen(high_half(t)), widen(high_half(b)), w));
      std::memcpy(out + x, &blend, sizeof blend);
    }
    for (; x < width; ++x)
      out[x] = mix(top[x], bottom[x], weight);
  }

  void blend_columns(const std::uint32_t* line, std::uint32_t* out) const {
    std::size_t x = 0;
    const std::size_t width = columns.size();
    // Two target pixels per blend, four per store: each reads its pair of neighbours in one load.
    const auto two = [&](std::size_t at) {
      const U16x8 first = widen(load<U8x8>(line + columns[at].first));
      const U16x8 second = widen(load<U8x8>(line + columns[at + 1].first));
      const U16x8 left = __builtin_shufflevector(first, second, 0, 1, 2, 3, 8, 9, 10, 11);
      const U16x8 right = __builtin_shufflevector(first, second, 4, 5, 6, 7, 12, 13, 14, 15);
      return weighted(left, right, load<U16x8>(column_weights.data() + at));
    };
    for (; x + 4 <= width; x += 4) {
      const U8x16 four = over_256(two(x), two(x + 2));
      std::memcpy(out + x, &four, sizeof four);
    }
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
  // The shares are taken in turn by pool threads and by this one, which then waits only for shares a pool
  // thread has begun: a pool that cannot start a thread (no memory for its stack) or is busy leaves the
  // rest to this thread instead of keeping it waiting. A pool task that begins after every share was
  // taken finds none left and touches nothing else.
  struct Queue {
    std::atomic<int> next{0};
    QSemaphore done;
  };
  const auto queue = std::make_shared<Queue>();
  const int rows_per_share = (height + shares - 1) / shares;
  const auto take_shares = [&enlargement, &lines, queue, shares, rows_per_share, height] {
    for (int share = queue->next++; share < shares; share = queue->next++) {
      enlargement->run(share * rows_per_share, std::min(height, (share + 1) * rows_per_share),
                       lines[static_cast<std::size_t>(share)]);
      queue->done.release();
    }
  };
  for (int i = 0; i < shares - 1; ++i)
    pool->start(take_shares);
  take_shares();
  queue->done.acquire(shares);
  return target;
}

}  // namespace galvon
