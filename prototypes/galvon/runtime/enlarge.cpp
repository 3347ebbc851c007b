#include "enlarge.hpp"
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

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
    sample.weight =
        pixel < 0 || pixel >= source - 1 ? 0 : static_cast<std::uint32_t>((position >> 8) & 0xff);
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

struct Enlargement {
  const QImage& source;
  QImage& target;
  std::vector<Sample> columns;
  std::vector<Sample> rows;

  // Rows [begin, end) of the target: each blends two source rows first, then two pixels of that blend,
  // truncating after each step as Qt's bilinear blend does.
  void run(int begin, int end, std::vector<std::uint32_t>& blended) const {
    const std::size_t width = blended.size();
    for (int y = begin; y < end; ++y) {
      const Sample row = rows[static_cast<std::size_t>(y)];
      const auto* top = reinterpret_cast<const std::uint32_t*>(source.constScanLine(row.first));
      const std::uint32_t* line = top;
      if (row.weight > 0) {
        const auto* bottom = reinterpret_cast<const std::uint32_t*>(source.constScanLine(row.first + 1));
        for (std::size_t x = 0; x < width; ++x)
          blended[x] = mix(top[x], bottom[x], row.weight);
        line = blended.data();
      }
      auto* out = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
      for (const Sample& column : columns) {
        const auto at = static_cast<std::size_t>(column.first);
        *out++ = column.weight > 0 ? mix(line[at], line[at + 1], column.weight) : line[at];
      }
    }
  }
};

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
  shares = std::min({shares, height, std::max(QThread::idealThreadCount(), 1)});
  if (pool == nullptr || pool->contains(QThread::currentThread())) shares = 1;
  // Everything the rows need is allocated here, where running out of memory can still fall back.
  std::optional<Enlargement> enlargement;
  std::vector<std::vector<std::uint32_t>> blended;
  try {
    enlargement.emplace(source, target, samples(source.width(), size.width()),
                        samples(source.height(), size.height()));
    blended.assign(static_cast<std::size_t>(shares),
                   std::vector<std::uint32_t>(static_cast<std::size_t>(source.width())));
  } catch (const std::bad_alloc&) {
    return {};
  }
  // The other threads take the first shares; this one the last, and then waits for theirs.
  QSemaphore done;
  int begin = 0;
  for (int i = 0; i < shares - 1; ++i) {
    const int end = begin + height / shares;
    pool->start([&enlargement, &done, &buffer = blended[static_cast<std::size_t>(i)], begin, end] {
      enlargement->run(begin, end, buffer);
      done.release();
    });
    begin = end;
  }
  enlargement->run(begin, height, blended.back());
  done.acquire(shares - 1);
  return target;
}

}  // namespace galvon
