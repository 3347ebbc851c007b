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

}  // namespace vistrel::imaging
