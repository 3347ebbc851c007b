/*
 * Recognises the format of encoded bytes, hands them to the matching decoder and, for the RGBA
 * entry points, converts the result. dispatch does the lookup in kRoutes for decode and
 * decode_rgba8. decode_rgba8_to_fit calls the JPEG decoder directly, because that one can produce
 * a reduced picture, and sends other formats through decode_rgba8. Errors from a decoder are
 * passed on as they are.
 */
#include <array>
#include <utility>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/format.hpp>

#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

struct Route {
  ImageFormat format;
  detail::DecodeFn decode;
};

// One line per format that has a decoder, which keeps additions from several hands apart. A recognised
// format without a line here (AVIF) is refused as not supported.
// clang-format off
constexpr std::array kRoutes = {
    Route{ImageFormat::Png, &detail::decode_png},
    Route{ImageFormat::Jpeg, &detail::decode_jpeg},
    Route{ImageFormat::Bmp, &detail::decode_bmp},
    Route{ImageFormat::Ico, &detail::decode_ico},
    Route{ImageFormat::Pnm, &detail::decode_pnm},
    Route{ImageFormat::Farbfeld, &detail::decode_farbfeld},
    Route{ImageFormat::Dds, &detail::decode_dds},
    Route{ImageFormat::Hdr, &detail::decode_hdr},
    Route{ImageFormat::Gif, &detail::decode_gif},
    Route{ImageFormat::WebP, &detail::decode_webp},
    Route{ImageFormat::Tiff, &detail::decode_tiff},
    Route{ImageFormat::OpenExr, &detail::decode_openexr},
    Route{ImageFormat::Qoi, &detail::decode_qoi},
};
// clang-format on

detail::DecodeResult dispatch(std::span<const std::uint8_t> bytes, detail::Target target) {
  const auto format = guess_format(bytes);
  // Bytes of no known format have no format to report, unlike the unsupported case below.
  if (!format) return std::unexpected(ImageError{ErrorKind::UnknownFormat, {}, {}});
  for (const auto& route : kRoutes) {
    if (route.format == *format) return route.decode(bytes, target);
  }
  return std::unexpected(ImageError{ErrorKind::UnsupportedFormat, *format, {}});
}

}  // namespace

std::expected<DecodedImage, ImageError> decode(std::span<const std::uint8_t> bytes) {
  return dispatch(bytes, detail::Target::Stored);
}

std::expected<Rgba8Image, ImageError> decode_rgba8(std::span<const std::uint8_t> bytes) {
  // The target is a permission, not a promise: the decoder may still return its stored colour
  // type, so to_rgba8 has to follow.
  auto decoded = dispatch(bytes, detail::Target::Rgba8);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Must be read before the move below. It separates a picture with no pixels, whose null buffer
  // is no error, from a failed allocation.
  const bool has_pixels = decoded->width != 0 && decoded->height != 0;
  Rgba8Image image = to_rgba8(std::move(*decoded));
  // to_rgba8 gives an empty image when its output buffer cannot be had; that must not pass as a picture.
  if (has_pixels && image.pixels.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, guess_format(bytes), {}});
  return image;
}

std::expected<Rgba8Image, ImageError> decode_rgba8_to_fit(std::span<const std::uint8_t> bytes,
                                                          std::uint32_t fit_width, std::uint32_t fit_height,
                                                          PictureSize* full) {
  // Unrecognised bytes take this branch too and get their UnknownFormat error from dispatch. The
  // fit is not applied here, so the picture keeps its full size.
  if (guess_format(bytes) != ImageFormat::Jpeg) {
    auto image = decode_rgba8(bytes);
    if (image && full) *full = {image->width, image->height};
    return image;
  }
  // A local receives the stored size, so the caller's `full`, which may be null, is written just
  // when decoding succeeds.
  PictureSize size;
  auto decoded = detail::decode_jpeg_to_fit(bytes, detail::Target::Rgba8, fit_width, fit_height, size);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (full) *full = size;
  return to_rgba8(std::move(*decoded));
}

}  // namespace vistrel::imaging
