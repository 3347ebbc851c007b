#include <algorithm>
#include <memory>
#include <utility>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/orientation.hpp>

#include "decode_picture.hpp"

namespace galvon {

QImage decode_picture(std::span<const std::uint8_t> bytes) {
  auto decoded = vistrel::imaging::decode_rgba8(bytes);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return {};
  vistrel::imaging::Rgba8Image image = std::move(*decoded);
  if (const auto orientation = vistrel::imaging::exif_orientation(bytes))
    image = vistrel::imaging::apply_orientation(std::move(image), *orientation);

  // Qt filters premultiplied pixels many times faster than straight ones, so the picture is handed over
  // premultiplied the way Qt composites, in sRGB values; a picture without alpha (opaque) already is.
  vistrel::imaging::premultiply_plain(image);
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
  return picture;
}

}  // namespace galvon
