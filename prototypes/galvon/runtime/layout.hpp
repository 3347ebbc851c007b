#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <QTextLayout>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "element.hpp"
#include "picture_cache.hpp"

namespace galvon {

// Where the children of the tree's root column were drawn: the column's inner area and each child's
// bounds, in order.
struct RootLayout {
  QRectF inner;
  std::vector<QRectF> children;
};

// A text broken into lines for a width, each line `line_height` tall with its glyphs centred in that
// height, as the layout's line boxes are.
struct TextLines {
  std::unique_ptr<QTextLayout> layout;
  qreal line_height = 0;
  QSizeF size;
};

// One text as laid out in a frame, with what its lines depend on.
struct LaidOutText {
  QString content;
  double size = 0;
  double line_height = 0;
  Wrapping wrapping{};
  qreal width = 0;
  TextLines lines;
};

// What drawing one frame needs besides the tree.
struct Frame {
  QPainter& painter;
  PictureCache& pictures;
  qreal device_pixel_ratio = 1;
  // When set, the first column drawn records its layout here (and then clears the pointer).
  RootLayout* root = nullptr;
  // The texts laid out so far: a text is measured and drawn several times in a frame, at the same width.
  std::deque<LaidOutText> texts{};
  // False: lay out only (pictures are decoded and scaled), paint nothing, and collect in `opaque` the
  // whole pixels that pictures without alpha will cover, which need no background beneath them.
  bool painting = true;
  QRegion opaque{};
};

// The text as it is laid out: `text.content` with its isolated run between U+2068 and U+2069.
QString drawn_text(const Text& text);

// The text as it is laid out at `width`: drawn_text, except that a text that would wrap has its isolated
// run (a file name) shortened in the middle, with an ellipsis, until the whole fits on one line; a name
// that not even that fits leaves the text as it is, to wrap.
QString shown_text(const Text& text, qreal width);

// The colour in 8-bit channels, each rounded to the nearest value.
QColor to_qcolor(Color color);

// The size `element` takes when it may use at most `available`: a Fill axis takes all of it, a Shrink
// axis what the content needs (text as laid out at that width, an image its pixel size, an undecodable
// image 1 x 1).
QSizeF measure(const Element& element, QSizeF available, Frame& frame);

// The ids of the image handles in the tree.
std::vector<std::uint64_t> image_ids(const Element& element);

// What must be repainted when the tree drawn last as `before`, with its root column laid out as `drawn`,
// becomes `after`: the rows of the root column's children that differ, provided that none of them holds
// an image and none changes its height (so that nothing else moves). Nothing when the whole window must
// be repainted. `frame` serves the measuring only; nothing is drawn.
std::optional<QRectF> changed_rows(const Element& before, const Element& after, const RootLayout& drawn,
                                   Frame& frame);

// Lays out and draws `element` into `bounds`. `text_color` applies to texts that no container or text
// colours itself.
void draw(const Element& element, QRectF bounds, QColor text_color, Frame& frame);

}  // namespace galvon
