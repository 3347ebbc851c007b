#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace galvon {

// A picture's size in pixels as its file stores it.
struct HeaderSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(HeaderSize, HeaderSize) = default;
};

// The size that the header at the start of `bytes` gives the picture, for the formats whose header
// states it within a few bytes (PNG, JPEG, GIF, WebP, BMP, QOI, farbfeld), recognised by the same
// leading bytes as the decoders recognise them. Nothing for other formats, and for a header that is cut
// short, malformed, or gives a side of 0. Nothing is decoded, and no byte outside `bytes` is read.
std::optional<HeaderSize> header_size(std::span<const std::uint8_t> bytes);

// True when decoding `bytes` is likely to hold the UI thread for longer than a frame: the header gives
// more pixels than a frame's worth of decoding, or, where it gives none, the encoded bytes alone are
// more than that.
bool decodes_slowly(std::span<const std::uint8_t> bytes);

}  // namespace galvon
