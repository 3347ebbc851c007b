#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "area_filter.hpp"

namespace vistrel::imaging::detail {
namespace {

// A run holds a thirty-second of the picture, within these bounds: at least half a band; at most eight
// bands, which the filter shares out over its threads, so that a very large picture's filter keeps up
// with its decode.
constexpr std::uint64_t kLeastPixelsPerRun = kPixelsPerBand / 2;
constexpr std::uint64_t kMostPixelsPerRun = 8 * kPixelsPerBand;

// A run is shared out over the filter's threads in this many bands or more, so that each takes a part of
// it while the next run is written: in one band the filter of a run would take longer than a fast decoder
// (a palette PNG) takes to write the next one. A band holds as many of the run's bytes as an eighth of it
// would in RGBA8, so that a run of narrower pixels has more bands and the rows widened for one are no
// larger.
constexpr std::uint64_t kBandsPerRun = 8;

// Input rows a run buffer holds: as many bytes as the run's pixels take in RGBA8 (rows of wider pixels
// are fewer, so that the buffers stay the size that the process's heap, not its kept blocks, serves), but
// room for the rows of at least one output row (an output row covers at most two more input rows than
// the ratio), which may be many for a long thin picture.
std::uint32_t capacity_of(std::uint32_t width, std::uint32_t height, std::uint32_t out_height,
                          std::size_t pixel_bytes) {
  const std::uint64_t run_pixels =
      std::clamp<std::uint64_t>(std::uint64_t{width} * height / 32, kLeastPixelsPerRun, kMostPixelsPerRun);
  const std::uint64_t capacity =
      std::max<std::uint64_t>(run_pixels * 4 / (std::uint64_t{width} * pixel_bytes), height / out_height + 2);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, height));
}

}  // namespace

RowSink::RowSink(std::uint32_t in_width, std::uint32_t in_height, Rgba8Image& out, RowForm form)
    : filter_(in_width, in_height, out, form.palette),
      out_(out),
      form_(std::move(form)),
      width_(in_width),
      row_bytes_(std::size_t{in_width} * form_.pixel_bytes),
      capacity_(capacity_of(in_width, in_height, out.height, form_.pixel_bytes)),
      band_pixels_(std::max(std::uint64_t{capacity_} * in_width * form_.pixel_bytes / 4 / kBandsPerRun,
                            kLeastPixelsPerBand)) {
  const std::size_t size = std::size_t{capacity_} * row_bytes_;
  buffers_[0] = PixelBuffer(size);
  if (buffers_[0].data() != nullptr) buffers_[1] = PixelBuffer(size);
  if (ready()) start_run();
}

RowSink::~RowSink() {
  if (filtering_.joinable()) filtering_.join();
}

void RowSink::start_run() {
  first_ = filter_.first_row(out_row_);
  // The output rows whose input fits in the room from `first_` on.
  out_end_ = out_row_ + 1;
  while (out_end_ < out_.height && filter_.end_row(out_end_ + 1) - first_ <= capacity_)
    ++out_end_;
  end_ = filter_.end_row(out_end_);
  // The rows already written that this run needs too come from the last run's buffer, which its filter
  // may still be reading: only read from there.
  if (written_ > first_) {
    const std::uint8_t* previous = buffers_[(run_ + 1) % 2].data();
    std::memcpy(buffers_[run_ % 2].data(), previous + std::size_t{first_ - previous_first_} * row_bytes_,
                std::size_t{written_ - first_} * row_bytes_);
  }
  written_ = std::max(written_, first_);
}

void RowSink::filter_run() {
  // The buffer of the run before the last is free once the last run's filter is done.
  if (filtering_.joinable()) filtering_.join();
  const std::uint8_t* lines = buffers_[run_ % 2].data();
  const auto make = [this, lines, begin = out_row_, end = out_end_, first = first_] {
    const bool filtered = filter_.run(
        begin, end, band_pixels_,
        [this, lines, first](std::uint32_t from, std::uint32_t to, Rgba8Image& held) {
          const std::uint8_t* rows = lines + std::size_t{from - first} * row_bytes_;
          if (!form_.widen) return rows;
          const std::size_t count = std::size_t{to - from} * width_;
          std::uint8_t* room = band_room(held, count);
          if (room != nullptr) form_.widen(rows, room, count);
          return static_cast<const std::uint8_t*>(room);
        },
        held_);
    if (!filtered) failed_ = true;
  };
  try {
    filtering_ = std::jthread(make);
  } catch (const std::system_error&) {
    make();  // no thread to be had: filtered here, before the next run is written
  }
  previous_first_ = first_;
  out_row_ = out_end_;
  ++run_;
  if (out_row_ < out_.height) start_run();
}

std::uint8_t* RowSink::next_row() {
  if (!ready()) return nullptr;
  // A run whose rows are all written goes to the filter when the row after its last is asked for.
  if (written_ == end_) {
    if (out_end_ >= out_.height) return nullptr;
    filter_run();
  }
  return buffers_[run_ % 2].data() + std::size_t{written_++ - first_} * row_bytes_;
}

bool RowSink::finish() {
  if (ready() && out_row_ < out_.height && written_ == end_ && out_end_ >= out_.height) filter_run();
  if (filtering_.joinable()) filtering_.join();
  return ready() && out_row_ >= out_.height && !failed_;
}

}  // namespace vistrel::imaging::detail
