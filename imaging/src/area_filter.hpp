#pragma once

// fit_within's area filter for callers that cannot hand it the whole picture as RGBA8: a picture widened
// from its stored colour type a band of rows at a time, or a JPEG decoded a run of scan lines at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/image.hpp>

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

// Where a band of output rows takes its input from: a pointer to input row `first` of the RGBA8 rows
// [first, end), in_width * 4 bytes apart, valid until the next call on the same thread. `held` belongs to
// the calling worker thread and lives across its calls, for rows that have to be made first. Null when
// they cannot be had (no memory): the filter then stops and reports it.
using InputRows =
    std::function<const std::uint8_t*(std::uint32_t first, std::uint32_t end, Rgba8Image& held)>;

// The area filter of fit_within from in_width x in_height RGBA8 pixels (colour straight, not
// premultiplied) into `out`, which has its size and its buffer already and may be no larger than the
// input on either axis. Output rows can be made in any order and in several runs, each from the input
// rows that it covers.
class AreaFilter {
 public:
  AreaFilter(std::uint32_t in_width, std::uint32_t in_height, Rgba8Image& out);
  AreaFilter(const AreaFilter&) = delete;
  AreaFilter& operator=(const AreaFilter&) = delete;
  ~AreaFilter();

  // The input rows that output rows [out_begin, out_end) cover: [first_row(out_begin), end_row(out_end)).
  std::uint32_t first_row(std::uint32_t out_begin) const;
  std::uint32_t end_row(std::uint32_t out_end) const;

  // Makes output rows [out_begin, out_end), shared out in bands of about pixels_per_band input pixels
  // over a few threads that take the bands in turn. False when `rows` gave null for some band.
  bool run(std::uint32_t out_begin, std::uint32_t out_end, std::uint64_t pixels_per_band,
           const InputRows& rows) const;

 private:
  struct Plan;
  std::unique_ptr<const Plan> plan_;
};

// About this many input pixels make a band worth a thread of its own.
inline constexpr std::uint64_t kPixelsPerBand = std::uint64_t{1} << 20;

}  // namespace vistrel::imaging::detail
