#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <vector>

#include "element.hpp"
#include "picture_cache.hpp"

namespace galvon {

// What drawing one frame needs besides the tree.
struct Frame {
  QPainter& painter;
  PictureCache& pictures;
  qreal device_pixel_ratio = 1;
};

// The text as it is laid out: `text.content` with its isolated run between U+2068 and U+2069.
QString drawn_text(const Text& text);

// The colour in 8-bit channels, each rounded to the nearest value.
QColor to_qcolor(Color color);

// The size `element` takes when it may use at most `available`: a Fill axis takes all of it, a Shrink
// axis what the content needs (text as laid out at that width, an image its pixel size, an undecodable
// image 1 x 1).
QSizeF measure(const Element& element, QSizeF available, Frame& frame);

// The ids of the image handles in the tree.
std::vector<std::uint64_t> image_ids(const Element& element);

// Lays out and draws `element` into `bounds`. `text_color` applies to texts that no container or text
// colours itself.
void draw(const Element& element, QRectF bounds, QColor text_color, Frame& frame);

}  // namespace galvon
