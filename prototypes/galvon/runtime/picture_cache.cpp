#include "picture_cache.hpp"
#include <algorithm>

namespace galvon {

Picture& PictureCache::use(const ImageHandle& handle) {
  auto found = pictures_.find(handle.id);
  if (found == pictures_.end())
    found = pictures_.emplace(handle.id, Picture{decode_picture(handle.bytes), {}, false}).first;
  found->second.drawn = true;
  return found->second;
}

void PictureCache::begin_frame(std::span<const std::uint64_t> in_tree) {
  std::erase_if(pictures_,
                [&](const auto& entry) { return std::ranges::find(in_tree, entry.first) == in_tree.end(); });
  for (auto& [id, picture] : pictures_)
    picture.drawn = false;
}

void PictureCache::end_frame() {
  std::erase_if(pictures_, [](const auto& entry) { return !entry.second.drawn; });
}

const QImage& scaled_for(Picture& picture, QSize device_size) {
  if (picture.scaled.size() != device_size) {
    picture.scaled = {};  // let go of the old copy before the new one exists
    // Blitting premultiplied ARGB32 is the backing store's fast path, and scaling keeps the format: an
    // enlarged picture is converted before it grows, a reduced one after it shrank.
    constexpr auto kBlitFormat = QImage::Format_ARGB32_Premultiplied;
    const bool enlarged = device_size.width() > picture.image.width();
    const QImage source = enlarged ? picture.image.convertToFormat(kBlitFormat) : picture.image;
    picture.scaled = source.size() == device_size
                         ? source
                         : source.scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.scaled.format() != kBlitFormat) picture.scaled.convertTo(kBlitFormat);
  }
  return picture.scaled;
}

}  // namespace galvon
