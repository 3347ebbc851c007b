#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging {

// The most bytes that the decoded pixels of one picture may take, counted in the stored colour type.
inline constexpr std::uint64_t kPixelBudget = 536'870'912;

// Recognises the format by content and decodes the first picture (an animation's first frame or default
// image, an icon's chosen entry) in its stored colour type. Orientation tags are not applied. Fails with
// an ImageError whose to_string is the user-facing text; never throws, never prints.
std::expected<DecodedImage, ImageError> decode(std::span<const std::uint8_t> bytes);

// decode followed by to_rgba8, taking a decoder's direct route to RGBA8 where its result is identical.
std::expected<Rgba8Image, ImageError> decode_rgba8(std::span<const std::uint8_t> bytes);

// A picture's size in pixels as its file stores it (before any orientation is applied).
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How a picture is to be fitted for showing: into a box of width x height pixels in the file's own
// orientation (0 on an axis: no bound there), with its RGBA8 pixels always within kPixelBudget.
struct Fit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A JPEG may first be decoded smaller, at 1/8, 2/8 or 4/8 of its size (its DCT gives that directly, for
  // a fraction of the work), where that still leaves the filter at least kJpegMargin input pixels for
  // each output pixel along each axis; otherwise it is decoded whole.
  bool reduce_jpeg = false;
};

// How many input pixels along each axis a reduced JPEG decode keeps for every output pixel: the reduced
// decode is softer than the whole picture filtered down, and with this much left for the filter the
// difference is below what the eye sees.
inline constexpr double kJpegMargin = 2.0;

// decode_rgba8, and then, when the picture is larger than the fit's box or its RGBA8 pixels would exceed
// kPixelBudget, fit_within's area filter down to the largest size within both with the aspect ratio kept
// (each side rounded as fit_within rounds it, at least 1). The picture is widened to RGBA8 a band of rows
// at a time straight into the filter (a JPEG decoded a run of scan lines at a time), so that no RGBA8 copy
// of it larger than the result ever exists. Without reduce_jpeg the pixels are those of fit_within(
// to_rgba8(decode(bytes)), n) for a square box of side n, n being the result's longer side. The budget of
// the stored colour type and the failures are those of decode_rgba8; no memory for the result is
// MemoryLimit. `full`, when given, receives the stored size.
std::expected<Rgba8Image, ImageError> decode_rgba8_fitted(std::span<const std::uint8_t> bytes, Fit fit,
                                                          PictureSize* full = nullptr);

}  // namespace vistrel::imaging
