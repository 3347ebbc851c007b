#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image_handle.hpp"

namespace galvon {

// One decoded picture and its copy scaled for the size it was drawn at last.
struct Picture {
  QImage image;     // null: the bytes could not be decoded
  QImage scaled;    // `image` scaled to `scaled.size()` device pixels with linear filtering
  QSize full_size;  // the picture's own size, which `image` may be a reduction of
  bool drawn = false;
  bool opaque = false;  // every alpha of `image` is known to be 255
};

// A decode that failed: the handle's id and the imaging layer's text.
struct DecodeFailure {
  std::uint64_t id = 0;
  std::string error;
};

// The decoded pictures, keyed by handle id. A picture is decoded on the UI thread the first time a frame
// needs it, stays while every frame draws it, and is dropped after a frame that did not.
class PictureCache {
 public:
  // The picture for `handle`, decoding it if this is the first frame that needs it; marks it drawn.
  // With a `fit` (device pixels) it may be decoded only as large as that needs, and it is decoded again
  // when a later fit needs more pixels than a reduced decode holds.
  Picture& use(const ImageHandle& handle, QSize fit = {});

  // Call around each frame: begin_frame marks every picture undrawn, end_frame drops the undrawn ones.
  // Pictures whose ids are not in `in_tree` cannot be drawn in this frame, so begin_frame drops them at
  // once: the picture being replaced is gone before its successor is decoded, which keeps one large
  // picture in memory rather than two.
  void begin_frame(std::span<const std::uint64_t> in_tree);
  void end_frame();

  // The decodes that failed since the last call, in the order they ran.
  std::vector<DecodeFailure> take_failures() { return std::exchange(failures_, {}); }

  std::size_t size() const { return pictures_.size(); }
  // The picture cached for handle id `id`, or null.
  const Picture* find(std::uint64_t id) const {
    const auto found = pictures_.find(id);
    return found == pictures_.end() ? nullptr : &found->second;
  }

 private:
  // Decodes `handle` into `slot`, noting a failure for take_failures.
  Picture& decoded(const ImageHandle& handle, QSize fit, Picture& slot);

  std::unordered_map<std::uint64_t, Picture> pictures_;
  std::vector<DecodeFailure> failures_;
};

// The size, in device pixels, that a picture of `full_size` takes when fitted into `bounds` with its
// aspect ratio kept (each side at least 1).
QSize fitted_size(QSize full_size, QSizeF bounds);

// The scaled copy of `picture` at `device_size` device pixels, made again only when the size changed,
// so that a large picture is filtered once per size and not on every paint.
const QImage& scaled_for(Picture& picture, QSize device_size);

}  // namespace galvon
