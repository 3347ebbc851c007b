#pragma once

#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging {

// Converts to 8-bit RGBA: grey is copied into red, green and blue, a missing alpha becomes 255, 16-bit
// samples are scaled to 0..255 with rounding, floats are clamped to 0..1 and scaled. An Rgba8 image is
// moved through without a copy.
Rgba8Image to_rgba8(DecodedImage image);

// Premultiplies the colour channels by alpha in linear light and re-encodes them as sRGB, through a
// 256 x 256 table built once. Pixels with alpha 255 stay as they are; alpha 0 becomes 0,0,0,0.
void premultiply_srgb(Rgba8Image& image);

// The premultiplied sRGB value of channel value k at alpha a (the table's entry).
std::uint8_t premultiplied_channel(std::uint8_t k, std::uint8_t a);

// Premultiplies the colour channels by alpha as they are, without going to linear light: each becomes
// k * a / 255 rounded to the nearest integer. This is what toolkits that composite in sRGB values (Qt's
// premultiplied formats) expect; it differs from premultiply_srgb wherever 0 < a < 255. Returns at once
// for an opaque image; pixels with alpha 255 stay as they are.
void premultiply_plain(Rgba8Image& image);

}  // namespace vistrel::imaging
