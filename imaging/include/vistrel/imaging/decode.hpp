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

// decode_rgba8 for a picture that will be shown fitted, aspect ratio kept, into fit_width x fit_height
// pixels (in the file's own orientation). A JPEG is decoded at the least of 1/8, 2/8, ... 8/8 of its
// size that still covers that fit on both axes: its DCT gives that size directly, for a fraction of the
// work of the whole picture. Every other format, and a fit of 0 on either axis, gives the whole picture.
// The budget and the failures are those of decode_rgba8. `full`, when given, receives the stored size.
std::expected<Rgba8Image, ImageError> decode_rgba8_to_fit(std::span<const std::uint8_t> bytes,
                                                          std::uint32_t fit_width, std::uint32_t fit_height,
                                                          PictureSize* full = nullptr);

}  // namespace vistrel::imaging
