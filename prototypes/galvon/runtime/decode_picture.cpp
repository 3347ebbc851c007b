#include <algorithm>
#include <memory>
#include <utility>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/orientation.hpp>

#include "decode_picture.hpp"

namespace galvon {

DecodedPicture decode_picture(std::span<const std::uint8_t> bytes, QSize fit) {
  const auto orientation = vistrel::imaging::exif_orientation(bytes);
  // Orientations 5 to 8 turn the picture a quarter: the fit applies to the file's other axis.
  const bool turned = orientation && *orientation >= 5;
  if (turned) fit.transpose();
  // The picture comes at the size it is shown at in the fit, filtered down by the imaging layer (a JPEG
  // from a reduced decode), or whole when it is no larger.
  const vistrel::imaging::Fit fitted{static_cast<std::uint32_t>(std::max(fit.width(), 0)),
                                     static_cast<std::uint32_t>(std::max(fit.height(), 0)), true};
  vistrel::imaging::PictureSize full;
  auto decoded = vistrel::imaging::decode_rgba8_fitted(bytes, fitted, &full);
  if (!decoded) {
    DecodedPicture failed;
    failed.error = vistrel::imaging::to_string(decoded.error());
    return failed;
  }
  if (decoded->width == 0 || decoded->height == 0) return {};
  vistrel::imaging::Rgba8Image image = std::move(*decoded);
  if (orientation) image = vistrel::imaging::apply_orientation(std::move(image), *orientation);
  QSize full_size(static_cast<int>(full.width), static_cast<int>(full.height));
  if (turned) full_size.transpose();

  // Qt filters premultiplied pixels many times faster than straight ones, so the picture is handed over
  // premultiplied the way Qt composites, in sRGB values; a picture without alpha (opaque) already is.
  vistrel::imaging::premultiply_plain(image);
  const bool opaque = image.opaque;
  const QImage::Format format = QImage::Format_RGBA8888_Premultiplied;
  // The QImage takes the pixels over without a copy and frees them with the last QImage that shares them.
  auto owned = std::make_unique<vistrel::imaging::Rgba8Image>(std::move(image));
  const auto width = static_cast<int>(owned->width);
  const auto height = static_cast<int>(owned->height);
  const auto stride = static_cast<qsizetype>(owned->width) * 4;
  uchar* pixels = owned->pixels.data();
  QImage picture(
      pixels, width, height, stride, format,
      [](void* info) { delete static_cast<vistrel::imaging::Rgba8Image*>(info); }, owned.get());
  if (picture.isNull()) return {};     // the unique_ptr still owns the pixels
  static_cast<void>(owned.release());  // the QImage frees it now
  return {std::move(picture), full_size, opaque, {}};
}

}  // namespace galvon
