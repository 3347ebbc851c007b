#include "picture_cache.hpp"
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "decode_picture.hpp"
#include "enlarge.hpp"

namespace galvon {

namespace {

Picture picture_of(DecodedPicture decoded) {
  return {std::move(decoded.image), {}, decoded.full_size, false, decoded.opaque};
}

// True when a reduced decode holds fewer pixels than `fit` shows of it.
bool needs_more(const Picture& picture, QSize fit) {
  if (picture.image.isNull() || picture.image.size() == picture.full_size) return false;
  if (fit.isEmpty()) return true;
  const QSize shown = fitted_size(picture.full_size, QSizeF(fit));
  return shown.width() > picture.image.width() || shown.height() > picture.image.height();
}

// Freeing a large picture gives its pages back one by one, a millisecond or more for a photo: that is
// done on a pool thread, while this one goes on to decode and draw the next picture. The pixels are gone
// long before a large successor has filled its own, so one large picture is still in memory, not two.
template <typename Predicate>
void release_if(std::unordered_map<std::uint64_t, Picture>& pictures, Predicate dropped) {
  std::vector<Picture> released;
  for (auto it = pictures.begin(); it != pictures.end();) {
    if (dropped(*it)) {
      released.push_back(std::move(it->second));
      it = pictures.erase(it);
    } else {
      ++it;
    }
  }
  if (released.empty()) return;
  auto owned = std::make_shared<std::vector<Picture>>(std::move(released));
  QThreadPool::globalInstance()->start([owned] { owned->clear(); });
}

// True when every pixel of a premultiplied ARGB32 picture has alpha 255.
bool opaque(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QRgb all = 0xff000000U;
    for (int x = 0; x < image.width(); ++x)
      all &= row[x];
    if (qAlpha(all) != 255) return false;
  }
  return true;
}

}  // namespace

Picture& PictureCache::decoded(const ImageHandle& handle, QSize fit, Picture& slot) {
  DecodedPicture picture = decode_picture(handle.bytes, fit);
  if (picture.image.isNull() && !picture.error.empty()) failures_.push_back({handle.id, picture.error});
  slot = picture_of(std::move(picture));
  return slot;
}

Picture& PictureCache::use(const ImageHandle& handle, QSize fit) {
  auto found = pictures_.find(handle.id);
  if (found == pictures_.end()) {
    found = pictures_.try_emplace(handle.id).first;
    decoded(handle, fit, found->second);
  } else if (needs_more(found->second, fit)) {
    // The reduced picture is no larger than the window; it stays drawn, scaled up, when the larger one
    // cannot be had.
    if (Picture larger = picture_of(decode_picture(handle.bytes, fit)); !larger.image.isNull())
      found->second = std::move(larger);
  }
  found->second.drawn = true;
  return found->second;
}

QSize fitted_size(QSize full_size, QSizeF bounds) {
  const QSizeF source(full_size);
  const qreal scale = std::min(bounds.width() / source.width(), bounds.height() / source.height());
  return {std::max(1, static_cast<int>(std::lround(source.width() * scale))),
          std::max(1, static_cast<int>(std::lround(source.height() * scale)))};
}

void PictureCache::begin_frame(std::span<const std::uint64_t> in_tree) {
  release_if(pictures_,
             [&](const auto& entry) { return std::ranges::find(in_tree, entry.first) == in_tree.end(); });
  for (auto& [id, picture] : pictures_)
    picture.drawn = false;
}

void PictureCache::end_frame() {
  release_if(pictures_, [](const auto& entry) { return !entry.second.drawn; });
}

const QImage& scaled_for(Picture& picture, QSize device_size) {
  if (picture.scaled.size() != device_size) {
    picture.scaled = {};  // let go of the old copy before the new one exists
    // Blitting premultiplied ARGB32 is the backing store's fast path, and scaling keeps the format: an
    // enlarged picture is converted before it grows, a reduced one after it shrank.
    constexpr auto kBlitFormat = QImage::Format_ARGB32_Premultiplied;
    const bool grows = device_size.width() > picture.image.width();
    const QImage source = grows ? picture.image.convertToFormat(kBlitFormat) : picture.image;
    if (source.size() == device_size) {
      picture.scaled = source;
    } else {
      // Enlarged on both sides, the copy is made here, with Qt's pixels; otherwise by Qt.
      picture.scaled = enlarged(source, device_size);
      if (picture.scaled.isNull()) {
        picture.scaled = source.scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      } else if (picture.opaque || opaque(source)) {
        // Blending opaque pixels over the background leaves them as they are: marked as having no
        // alpha (the same bytes), the copy is blitted line by line instead of blended pixel by pixel.
        picture.scaled.reinterpretAsFormat(QImage::Format_RGB32);
        return picture.scaled;
      }
    }
    if (picture.scaled.format() != kBlitFormat) picture.scaled.convertTo(kBlitFormat);
  }
  return picture.scaled;
}

}  // namespace galvon
