#pragma once

// fit_within's area filter for callers that cannot hand it the whole picture as RGBA8: a picture widened
// from its stored colour type a band of rows at a time, or a decoder's rows taken as they are made.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/image.hpp>

#include "widen.hpp"

namespace vistrel::imaging::detail {

// The size that a width x height picture is shown at within a box of box_width x box_height pixels
// (0 on an axis: no bound there) with at most max_pixels pixels: the picture's own size when it lies
// within both; otherwise the axis that the box bounds most (the width on a tie) gets the largest length
// within the box whose size keeps to max_pixels, and the other axis the same scale, rounded to nearest
// with halves up, at least 1. For a square box with no pixel bound that is fit_within's size. A zero
// width or height is given back as it is.
PictureSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                        std::uint32_t box_height, std::uint64_t max_pixels);

// The size a picture of width x height is shown at for `fit` (see decode_rgba8_fitted): within its box,
// and with its RGBA8 pixels within kPixelBudget.
inline PictureSize shown_size(std::uint32_t width, std::uint32_t height, Fit fit) {
  return fitted_size(width, height, fit.width, fit.height, kPixelBudget / 4);
}

// The most threads the area filter runs on.
inline constexpr std::size_t kFilterThreads = 8;

// The colours, RGBA8 with colour straight, of the 256 values that an index byte can take: a palette
// with what lies past its end filled in.
using Palette = std::array<std::array<std::uint8_t, 4>, 256>;

// Where a band of output rows takes its input from: a pointer to input row `first` of the rows
// [first, end), valid until the next call on the same thread: RGBA8 rows in_width * 4 bytes apart, or,
// for a filter made with a palette, rows of in_width index bytes. `held` belongs to the calling worker
// thread and lives across its calls, for rows that have to be made first. Null when they cannot be had
// (no memory): the filter then stops and reports it.
using InputRows =
    std::function<const std::uint8_t*(std::uint32_t first, std::uint32_t end, Rgba8Image& held)>;

// The area filter of fit_within from in_width x in_height RGBA8 pixels (colour straight, not
// premultiplied) into `out`, which has its size and its buffer already and may be no larger than the
// input on either axis. Output rows can be made in any order and in several runs, each from the input
// rows that it covers. Made with a palette (read only here), the input pixels are index bytes instead,
// and each gives the same output as its colour in RGBA8 would: the light of each colour is worked out
// once, not once a pixel.
class AreaFilter {
 public:
  AreaFilter(std::uint32_t in_width, std::uint32_t in_height, Rgba8Image& out,
             const Palette* palette = nullptr);
  AreaFilter(const AreaFilter&) = delete;
  AreaFilter& operator=(const AreaFilter&) = delete;
  ~AreaFilter();

  // The input rows that output rows [out_begin, out_end) cover: [first_row(out_begin), end_row(out_end)).
  std::uint32_t first_row(std::uint32_t out_begin) const;
  std::uint32_t end_row(std::uint32_t out_end) const;

  // Makes output rows [out_begin, out_end), shared out in bands of about pixels_per_band input pixels
  // over up to kFilterThreads threads that take the bands in turn. False when `rows` gave null for some
  // band. Thread i's `held` is kept[i] where given (a caller that runs the filter again and again keeps
  // the buffers from one call to the next), a buffer of its own for this call otherwise.
  bool run(std::uint32_t out_begin, std::uint32_t out_end, std::uint64_t pixels_per_band,
           const InputRows& rows, std::span<Rgba8Image> kept = {}) const;

 private:
  struct Plan;
  std::unique_ptr<const Plan> plan_;
};

// About this many input pixels make a band worth a thread of its own.
inline constexpr std::uint64_t kPixelsPerBand = std::uint64_t{1} << 20;

// A band of rows that has to be widened to RGBA8 first (held, see InputRows) is about a quarter of that,
// so that the buffers of all the filter's threads together (1 MiB each) stay small.
inline constexpr std::uint64_t kPixelsPerWidenedBand = kPixelsPerBand / 4;

// No band is smaller than this: below it a thread's start costs more than its share saves.
inline constexpr std::uint64_t kLeastPixelsPerBand = std::uint64_t{1} << 16;

// The input pixels of a band for a filter over `pixels` input pixels in all: `most`, or less for a
// picture too small to give each of the filter's threads two bands of that size, so that a small picture
// too is spread over all of them (a 1-megapixel picture would be one band, on one thread); never less
// than kLeastPixelsPerBand.
std::uint64_t pixels_per_band(std::uint64_t pixels, std::uint64_t most);

// Room in `held` for `pixels` RGBA8 pixels, for the rows a band has to make: the buffer it has when that
// is large enough, otherwise a larger one, had after the old one is let go. Null when none can be had.
std::uint8_t* band_room(Rgba8Image& held, std::size_t pixels);

// `decoded` (any colour type, not empty) filtered down to `shown` (no larger on either axis), widened to
// RGBA8 a band of rows at a time by to_rgba8, so that no whole RGBA8 copy of it exists. Empty when memory
// runs out.
Rgba8Image shrink_decoded(const DecodedImage& decoded, PictureSize shown);

// A fitted picture as a decoder hands it back.
inline DecodedImage as_decoded(Rgba8Image&& image) {
  return {image.width, image.height, ColorType::Rgba8, std::move(image.pixels), image.opaque};
}

// Where a decoder writes the rows of a picture, top to bottom, each row_bytes long: a whole picture's
// buffer, or the area filter (RowSink).
class RowOutput {
 public:
  RowOutput() = default;
  RowOutput(const RowOutput&) = delete;
  RowOutput& operator=(const RowOutput&) = delete;
  virtual ~RowOutput() = default;

  // Room for the next row, valid until the next call; null when no room can be had (no memory). Never
  // called for more rows than the picture has.
  virtual std::uint8_t* next_row() = 0;
};

// The rows of a whole picture, row_bytes apart from `pixels` on.
class WholeRows final : public RowOutput {
 public:
  WholeRows(std::uint8_t* pixels, std::size_t row_bytes) : next_(pixels), row_bytes_(row_bytes) {}
  std::uint8_t* next_row() override {
    std::uint8_t* row = next_;
    next_ += row_bytes_;
    return row;
  }

 private:
  std::uint8_t* next_;
  std::size_t row_bytes_;
};

// The form in which a decoder writes its rows: RGBA8 (colour straight); or pixels of `pixel_bytes` each
// that the filter's threads turn into RGBA8 with `widen` a band at a time, so that the decoder's own
// thread does no more than write them (widen(in, out, count) turns `count` pixels, which may span rows);
// or, with `palette` set (read only when the sink is made), index bytes that the filter takes as they
// are, with pixel_bytes 1 and no widen.
struct RowForm {
  std::size_t pixel_bytes = 4;
  std::function<void(const std::uint8_t* in, std::uint8_t* out, std::size_t count)> widen;
  const Palette* palette = nullptr;
};

// Index bytes into `palette`.
inline RowForm indexed_form(const Palette& palette) {
  return {1, {}, &palette};
}

// Samples of `color` in `order`, widened as to_rgba8 widens them.
inline RowForm stored_form(ColorType color, SampleOrder order) {
  if (color == ColorType::Rgba8) return {};
  return {bytes_per_pixel(color),
          [color, order](const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
            widen_to_rgba8(color, order, in, out, count);
          }};
}

// The rows of an in_width x in_height picture, taken in order into the area filter as a decoder makes
// them, so that the whole picture never exists: they go into one of two buffers a run at a time, and
// each run, once written, is filtered on threads of its own while the next one is written into the
// other buffer. The rows that the next output row shares with the last one are carried over. The
// output pixels are those of AreaFilter over the whole picture widened to RGBA8 (index bytes looked up
// in their palette).
class RowSink final : public RowOutput {
 public:
  // Into `out`, which has its size and its buffer already and is no larger than the input on either axis.
  RowSink(std::uint32_t in_width, std::uint32_t in_height, Rgba8Image& out, RowForm form = {});
  ~RowSink() override;  // waits for a filter that still runs

  // False when the buffers could not be had: no row may be written then.
  bool ready() const { return buffers_[1].data() != nullptr; }

  // Room for the next input row: in_width pixels of the sink's form.
  std::uint8_t* next_row() override;

  // Call once the rows are written: filters the last run and waits until the filter is done. True when
  // every input row was written and every output row made.
  bool finish();

 private:
  void start_run();
  void filter_run();

  AreaFilter filter_;
  Rgba8Image& out_;
  RowForm form_;
  std::uint32_t width_;
  std::size_t row_bytes_;
  std::uint32_t capacity_;     // input rows a buffer holds
  std::uint64_t band_pixels_;  // input pixels of a band that one of the filter's threads takes
  PixelBuffer buffers_[2];
  std::uint32_t run_ = 0;                        // the run being written, into buffers_[run_ % 2]
  std::uint32_t out_row_ = 0;                    // its first output row
  std::uint32_t out_end_ = 0;                    // one past its last
  std::uint32_t first_ = 0;                      // the input row at the start of its buffer
  std::uint32_t end_ = 0;                        // one past the last input row it needs
  std::uint32_t written_ = 0;                    // one past the last input row written
  std::uint32_t previous_first_ = 0;             // the input row at the start of the other buffer
  std::array<Rgba8Image, kFilterThreads> held_;  // the filter's threads' widened rows, run after run
  std::atomic<bool> failed_{false};              // some run's rows could not be widened (no memory)
  std::jthread filtering_;                       // the filter of the run before, reading the other buffer
};

}  // namespace vistrel::imaging::detail
