#pragma once

#include <QImage>
#include <cstdint>
#include <span>

namespace galvon {

// Decodes encoded image bytes into a picture, turned and mirrored as its EXIF orientation says. A null
// image when the bytes cannot be decoded: the failure is never reported, the picture just shows nothing.
QImage decode_picture(std::span<const std::uint8_t> bytes);

}  // namespace galvon
