#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <span>
#include <string>

namespace galvon {

// A decoded picture, turned and mirrored as its EXIF orientation says, and its own size (also turned).
// `image` may be smaller than `full_size` when the picture was decoded for a fit.
struct DecodedPicture {
  QImage image;  // null: the bytes could not be decoded
  QSize full_size;
  bool opaque = false;  // every alpha is known to be 255 (the file has none); false is always safe
  std::string error{};  // why `image` is null, in the imaging layer's words; empty when it is not
};

// Decodes encoded image bytes into a picture. With a non-empty `fit` (device pixels, in the picture's
// shown orientation) a larger picture comes at the size it is shown at when fitted there with its aspect
// ratio kept; a picture whose RGBA8 pixels would exceed the pixel budget always comes smaller. A null
// image and the failure's text when the bytes cannot be decoded.
DecodedPicture decode_picture(std::span<const std::uint8_t> bytes, QSize fit = {});

}  // namespace galvon
