#include <array>
#include <utility>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/format.hpp>

#include "area_filter.hpp"
#include "decoder.hpp"
#include "widen.hpp"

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

// The formats whose decoders take a picture shown smaller into the area filter as its rows are made.
struct FittedRoute {
  ImageFormat format;
  detail::FittedFn decode;
};
constexpr std::array kFittedRoutes = {
    FittedRoute{ImageFormat::Png, &detail::decode_png_fitted},
    FittedRoute{ImageFormat::Jpeg, &detail::decode_jpeg_fitted},
    FittedRoute{ImageFormat::Gif, &detail::decode_gif_fitted},
    FittedRoute{ImageFormat::Bmp, &detail::decode_bmp_fitted},
    FittedRoute{ImageFormat::Tiff, &detail::decode_tiff_fitted},
    FittedRoute{ImageFormat::WebP, &detail::decode_webp_fitted},
};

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

namespace detail {

// Each band is widened as to_rgba8 widens, through the one widening there is.
Rgba8Image shrink_decoded(const DecodedImage& decoded, PictureSize shown) {
  const bool rgba8 = decoded.color == ColorType::Rgba8;
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4),
                 rgba8 ? decoded.opaque : !has_alpha(decoded.color)};
  if (out.pixels.data() == nullptr) return {};
  const AreaFilter filter(decoded.width, decoded.height, out);
  const std::size_t row_bytes = std::size_t{decoded.width} * bytes_per_pixel(decoded.color);
  const std::uint8_t* samples = decoded.samples.data();
  // A band that is not RGBA8 already is widened into a buffer that each of the filter's threads keeps
  // from one band to the next.
  const std::uint64_t pixels = std::uint64_t{decoded.width} * decoded.height;
  const bool made =
      filter.run(0, out.height, pixels_per_band(pixels, rgba8 ? kPixelsPerBand : kPixelsPerWidenedBand),
                 [&](std::uint32_t first, std::uint32_t end, Rgba8Image& held) -> const std::uint8_t* {
                   if (rgba8) return samples + std::size_t{first} * row_bytes;
                   const std::size_t count = std::size_t{end - first} * decoded.width;
                   std::uint8_t* room = band_room(held, count);
                   if (room != nullptr)
                     widen_to_rgba8(decoded.color, SampleOrder::Native,
                                    samples + std::size_t{first} * row_bytes, room, count);
                   return room;
                 });
  if (!made) return {};
  return out;
}

}  // namespace detail

std::expected<Rgba8Image, ImageError> decode_rgba8_fitted(std::span<const std::uint8_t> bytes, Fit fit,
                                                          PictureSize* full) {
  const auto format = guess_format(bytes);
  const auto no_memory = [&] { return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}}); };
  for (const auto& route : kFittedRoutes) {
    if (route.format != format) continue;
    PictureSize size;
    auto decoded = route.decode(bytes, fit, size);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (full) *full = size;
    return to_rgba8(std::move(*decoded));
  }
  // A decoder's direct route to RGBA8 is taken where the picture is shown whole; for one that is shown
  // smaller, the stored colour type is decoded and widened a band at a time.
  detail::DecodeResult decoded;
  bool declined = false;
  {
    const detail::DirectRouteBound bound(fit);
    decoded = dispatch(bytes, detail::Target::Rgba8);
    declined = !decoded && bound.declined();
  }
  if (declined) decoded = dispatch(bytes, detail::Target::Stored);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const PictureSize size{decoded->width, decoded->height};
  if (full) *full = size;
  const PictureSize shown = detail::shown_size(size.width, size.height, fit);
  if (shown.width == size.width && shown.height == size.height) {
    Rgba8Image image = to_rgba8(std::move(*decoded));
    if (size.width != 0 && size.height != 0 && image.pixels.data() == nullptr) return no_memory();
    return image;
  }
  Rgba8Image image = detail::shrink_decoded(*decoded, shown);
  if (image.pixels.data() == nullptr) return no_memory();
  return image;
}

}  // namespace vistrel::imaging
