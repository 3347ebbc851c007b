#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vistrel::imaging {

// The formats that the signature table recognises. Avif is recognised but has no decoder.
enum class ImageFormat { Png, Jpeg, Gif, WebP, Pnm, Tiff, Dds, Bmp, Ico, Hdr, OpenExr, Farbfeld, Avif, Qoi };

// The format's name as the failure texts spell it: "Png", "Jpeg", ..., "OpenExr", "Farbfeld".
std::string_view format_name(ImageFormat format);

// Recognises a format from the content alone by its leading bytes (at most the first 16 are looked at);
// the first row of the signature table that matches wins. Nothing when no row matches.
std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> bytes);

}  // namespace vistrel::imaging
