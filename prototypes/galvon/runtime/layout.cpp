/*
 * Lays out a tree of columns, containers, texts and images and paints it through Qt. A parent
 * first asks measure for a child's size in the space at hand, then passes draw the bounds it
 * chose; both dispatch on the element's variant and recurse. The Frame passed along is the shared
 * state: it keeps the texts already broken into lines, gives access to the pictures, and says
 * whether this pass paints or only gathers the opaque region. Sizes are in logical pixels, except
 * that images are placed in device pixels. Drawing with frame.root set records the children's
 * rectangles, which changed_rows later takes to find the rows that differ.
 */
#include "layout.hpp"
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "overloaded.hpp"

namespace galvon {

namespace {

// Clamps before scaling, so a value outside 0 to 1 saturates instead of giving QColor an invalid
// channel. Halves round up: 0.5 becomes 127.5 and then 128.
int channel(float value) {
  return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

QFont font_of(const Text& text) {
  QFont font = QGuiApplication::font();  // the platform's default sans-serif font
  // QFont accepts only pixel sizes above 0, so a text size of 0.4, which rounds to 0, becomes 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(text.size))));
  return font;
}

// Breaks `content` into lines and sets each line's position relative to the text's top left
// corner. `content` is passed apart from `text` because the caller may have added isolate marks or
// shortened it.
TextLines lay_out(const Text& text, const QString& content, qreal width) {
  TextLines lines;
  lines.layout = std::make_unique<QTextLayout>(content, font_of(text));
  QTextOption option;
  option.setWrapMode(text.wrapping == Wrapping::Word ? QTextOption::WordWrap : QTextOption::NoWrap);
  lines.layout->setTextOption(option);
  lines.line_height = text.size * text.line_height;
  qreal widest = 0;
  int count = 0;
  lines.layout->beginLayout();
  for (QTextLine line = lines.layout->createLine(); line.isValid(); line = lines.layout->createLine()) {
    // Padding larger than the space can leave a width of zero or less, so the line always gets at
    // least 1 to break at.
    if (text.wrapping == Wrapping::Word) line.setLineWidth(std::max<qreal>(width, 1));
    const qreal glyph_height = line.ascent() + line.descent();
    // Lines advance by the line height and not by the font's own height; the glyphs are centred in
    // it. With a line height of 20 and glyphs 16 high, the lines start at 2, 22 and 42.
    line.setPosition({0, count * lines.line_height + (lines.line_height - glyph_height) / 2});
    widest = std::max(widest, line.naturalTextWidth());
    ++count;
  }
  lines.layout->endLayout();
  // An empty text still takes one line, so the status bar keeps its height.
  lines.size = {std::min(widest, width), std::max(count, 1) * lines.line_height};
  return lines;
}

// The text broken into lines for `width`, laid out once per frame.
const TextLines& lay_out_text(const Text& text, qreal width, Frame& frame) {
  // The cache is keyed by the text before any shortening, so a later call finds its entry without
  // eliding again. Colour is no part of the key, since it does not change the lines.
  QString content = drawn_text(text);
  for (const LaidOutText& laid : frame.texts) {
    if (laid.width == width && laid.size == text.size && laid.line_height == text.line_height &&
        laid.wrapping == text.wrapping && laid.content == content) {
      // The reference points into frame.texts, so callers use it at once: measure copies the size
      // and draw_text draws before another text is laid out.
      return laid.lines;
    }
  }
  TextLines lines = lay_out(text, content, width);
  // Only a text that wrapped can need its name shortened.
  if (lines.layout->lineCount() > 1) {
    const QString shorter = shown_text(text, width);
    if (shorter != content) lines = lay_out(text, shorter, width);
  }
  frame.texts.push_back(
      {std::move(content), text.size, text.line_height, text.wrapping, width, std::move(lines)});
  return frame.texts.back().lines;
}

// Natural size in logical pixels, taken from full_size because the decoded image may be smaller:
// 800 x 600 at a ratio of 2 gives 400 x 300. An image without a handle or without decoded pixels
// counts as 1 x 1.
QSizeF picture_size(const Image& image, Frame& frame) {
  if (!image.handle) return {1, 1};
  const Picture& picture = frame.pictures.use(*image.handle);
  if (picture.image.isNull()) return {1, 1};
  return QSizeF(picture.full_size) / frame.device_pixel_ratio;
}

// With start 10, space 100 and size 40 the results are 10, 40 and 70. A size above the space would
// put Center and End before `start`, which draw_container prevents by clamping the size first.
qreal aligned(Align align, qreal start, qreal space, qreal size) {
  switch (align) {
    case Align::Start:
      return start;
    case Align::Center:
      return start + (space - size) / 2;
    case Align::End:
      return start + space - size;
  }
  return start;
}

// Children are offered the height left by those before them, never below 0. Heights of 20 and 30
// with spacing 5 and padding 10 give 20 + 30 + 5 + 20 = 75. An axis set to Fill reports the whole
// available length, whatever the children need.
QSizeF measure_column(const Column& column, QSizeF available, Frame& frame) {
  const QSizeF inner = available.shrunkBy({column.padding, column.padding, column.padding, column.padding});
  qreal width = 0;
  qreal height = 0;
  for (const Element& child : column.children) {
    const QSizeF size = measure(child, {inner.width(), std::max<qreal>(inner.height() - height, 0)}, frame);
    width = std::max(width, size.width());
    height += size.height();
  }
  if (!column.children.empty()) height += column.spacing * static_cast<qreal>(column.children.size() - 1);
  return {column.width == Length::Fill ? available.width() : width + 2 * column.padding,
          column.height == Length::Fill ? available.height() : height + 2 * column.padding};
}

// Text has no height setting to look at, so it counts as shrinking and needs its own overload.
bool fills_height(const Element& element) {
  return std::visit(
      Overloaded{[](const Text&) { return false; }, [](const auto& e) { return e.height == Length::Fill; }},
      element.node);
}

// Children that shrink get their height first; those that fill share what is left equally.
void draw_column(const Column& column, QRectF bounds, QColor text_color, Frame& frame) {
  const QRectF inner =
      bounds.marginsRemoved({column.padding, column.padding, column.padding, column.padding});
  std::vector<qreal> heights(column.children.size(), 0);
  qreal used = column.children.empty() ? 0 : column.spacing * static_cast<qreal>(column.children.size() - 1);
  int fillers = 0;
  for (std::size_t i = 0; i < column.children.size(); ++i) {
    if (fills_height(column.children[i])) {
      ++fillers;
      continue;
    }
    // Measured against the whole inner size, not the remainder. changed_rows repeats this very
    // call to compare heights, so the two must stay alike.
    heights[i] = measure(column.children[i], inner.size(), frame).height();
    used += heights[i];
  }
  // With 100 inside, two gaps of 5, one child of 30 and two that fill, each filler gets (100 - 40)
  // / 2 = 30. When the others already take everything, fillers get 0 rather than a negative
  // height.
  const qreal share = fillers > 0 ? std::max<qreal>(inner.height() - used, 0) / fillers : 0;
  // The pointer is taken out of the frame before the children are drawn, so a column nested inside
  // finds null and cannot overwrite the record of the outer one.
  RootLayout* root = std::exchange(frame.root, nullptr);
  if (root) *root = {inner, {}};
  qreal y = inner.top();
  for (std::size_t i = 0; i < column.children.size(); ++i) {
    const Element& child = column.children[i];
    const qreal height = fills_height(child) ? share : heights[i];
    // The width is measured only now, because a filling child's height is not known until the
    // shares are worked out.
    const qreal width = measure(child, {inner.width(), height}, frame).width();
    const QRectF child_bounds(inner.left(), y, width, height);
    if (root) root->children.push_back(child_bounds);
    draw(child, child_bounds, text_color, frame);
    y += height + column.spacing;
  }
}

// The width is capped at what is available, but the height is not: content taller than the space
// reports its full height, and the cut is left to whoever sets the bounds.
QSizeF measure_container(const Container& container, QSizeF available, Frame& frame) {
  const qreal p = container.padding;
  const QSizeF inner(std::max<qreal>(available.width() - 2 * p, 0),
                     std::max<qreal>(available.height() - 2 * p, 0));
  const QSizeF content = container.content ? measure(*container.content, inner, frame) : QSizeF(0, 0);
  return {container.width == Length::Fill ? available.width()
                                          : std::min(content.width() + 2 * p, available.width()),
          container.height == Length::Fill ? available.height() : content.height() + 2 * p};
}

void draw_container(const Container& container, QRectF bounds, QColor text_color, Frame& frame) {
  if (container.background && frame.painting)
    frame.painter.fillRect(bounds, to_qcolor(*container.background));
  if (!container.content) return;
  const qreal p = container.padding;
  const QRectF inner = bounds.marginsRemoved({p, p, p, p});
  QSizeF size = measure(*container.content, inner.size(), frame);
  // Content that measured larger than the inside is cut to it, so the alignment below never starts
  // it outside the padding.
  size = {std::min(size.width(), inner.width()), std::min(size.height(), inner.height())};
  const QRectF placed(aligned(container.align_x, inner.left(), inner.width(), size.width()),
                      aligned(container.align_y, inner.top(), inner.height(), size.height()), size.width(),
                      size.height());
  // A container's text colour replaces the inherited one for everything below it, until a deeper
  // container or the text itself sets another.
  draw(*container.content, placed, container.text_color ? to_qcolor(*container.text_color) : text_color,
       frame);
}

void draw_text(const Text& text, QRectF bounds, QColor text_color, Frame& frame) {
  // Text adds nothing to the opaque region, so a pass that does not paint can skip it.
  if (!frame.painting) return;
  // The bounds may be narrower than the width the text was measured with, as a parent often passes
  // on the measured size; that width then gets its own entry in the frame.
  const TextLines& lines = lay_out_text(text, bounds.width(), frame);
  frame.painter.setPen(text.color ? to_qcolor(*text.color) : text_color);
  lines.layout->draw(&frame.painter, bounds.topLeft());
}

// The picture scaled to fit inside the bounds with its aspect ratio kept, centred, on whole device
// pixels so that the scaled copy is blitted without a second filtering.
void draw_image(const Image& image, QRectF bounds, Frame& frame) {
  if (!image.handle) return;
  if (bounds.isEmpty()) return;
  const qreal dpr = frame.device_pixel_ratio;
  const QSizeF device_bounds = bounds.size() * dpr;
  // Decoded for the area it is drawn into: a large photo needs only as many pixels as it is shown with.
  Picture& picture = frame.pictures.use(*image.handle, device_bounds.toSize());
  if (picture.image.isNull()) return;
  // Fitted from the full size, not from the decoded pixels, so the area does not depend on how
  // small the picture was decoded.
  const QSize target = fitted_size(picture.full_size, device_bounds);
  // Centred in device pixels and then rounded. For left 10 at a ratio of 1.5, device width 300 and
  // target width 201: 15 + 49.5 = 64.5, which rounds to 65.
  const qreal x = std::round(bounds.left() * dpr + (device_bounds.width() - target.width()) / 2);
  const qreal y = std::round(bounds.top() * dpr + (device_bounds.height() - target.height()) / 2);
  QImage scaled = scaled_for(picture, target);  // shares the cached pixels
  if (!frame.painting) {
    // Only a picture that hides everything beneath it counts: a scaled copy exists, it has no
    // alpha channel and it is drawn at full opacity.
    if (!scaled.isNull() && !scaled.hasAlphaChannel() && image.opacity >= 1) {
      const QRectF covered(x / dpr, y / dpr, target.width() / dpr, target.height() / dpr);
      // Rounded inwards, so only logical pixels covered completely are claimed. Device pixels 65
      // to 266 at a ratio of 1.5 are 43.33 to 177.33, which gives 44 to 177; rounding outwards
      // would claim edges where the background still shows.
      const QPoint from(static_cast<int>(std::ceil(covered.left())),
                        static_cast<int>(std::ceil(covered.top())));
      const QPoint to(static_cast<int>(std::floor(covered.right())),
                      static_cast<int>(std::floor(covered.bottom())));
      if (to.x() > from.x() && to.y() > from.y())
        frame.opaque += QRect(from, QSize(to.x() - from.x(), to.y() - from.y()));
    }
    return;
  }
  const qreal opacity = frame.painter.opacity();
  // This replaces the painter's opacity instead of multiplying it, so the earlier value is put
  // back at the end for the elements drawn next.
  frame.painter.setOpacity(image.opacity);
  if (scaled.isNull()) {
    // No memory for the scaled copy: the painter filters the picture itself as it draws, which needs
    // none, rather than leaving the area empty.
    const bool smooth = frame.painter.testRenderHint(QPainter::SmoothPixmapTransform);
    frame.painter.setRenderHint(QPainter::SmoothPixmapTransform);
    frame.painter.drawImage(QRectF(x / dpr, y / dpr, target.width() / dpr, target.height() / dpr),
                            picture.image);
    frame.painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  } else {
    // With the ratio set, one image pixel lands on one device pixel: a copy 400 wide at a ratio of
    // 2 covers 200 logical pixels.
    scaled.setDevicePixelRatio(dpr);
    frame.painter.drawImage(QPointF(x / dpr, y / dpr), scaled);
  }
  frame.painter.setOpacity(opacity);
}

}  // namespace

QString drawn_text(const Text& text) {
  const std::string& content = text.content;
  const TextRun run = text.isolated;
  // `begin` and `end` are byte offsets into the UTF-8 content. These two tests reject an empty,
  // reversed or overlong run, and the text then comes back without isolate marks. The pieces are
  // decoded separately, so a valid run must begin and end between characters.
  if (run.end <= run.begin || run.end > content.size())
    return QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));
  const auto piece = [&content](std::size_t from, std::size_t to) {
    return QString::fromUtf8(content.data() + from, static_cast<qsizetype>(to - from));
  };
  // FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE: the run takes its direction from its own first
  // strong letter, and its end closes every embedding and override opened inside it.
  return piece(0, run.begin) + QChar(0x2068) + piece(run.begin, run.end) + QChar(0x2069) +
         piece(run.end, content.size());
}

// Shortens only the isolated run, in its middle, until the text fits on one line. The whole text
// comes back when it does not wrap by words, has no valid run, already fits, or cannot be made to
// fit, in which case it wraps.
QString shown_text(const Text& text, qreal width) {
  QString whole = drawn_text(text);
  const std::string& content = text.content;
  const TextRun run = text.isolated;
  if (text.wrapping != Wrapping::Word || run.end <= run.begin || run.end > content.size()) return whole;
  const QFont font = font_of(text);
  const auto one_line_width = [&font](const QString& line) {
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine only = layout.createLine();
    layout.endLayout();
    return only.isValid() ? only.naturalTextWidth() : 0;
  };
  if (one_line_width(whole) <= width) return whole;
  const auto piece = [&content](std::size_t from, std::size_t to) {
    return QString::fromUtf8(content.data() + from, static_cast<qsizetype>(to - from));
  };
  // The isolate marks go with the outer parts, so eliding the name can never drop one and leave
  // the pair unbalanced.
  const QString before = piece(0, run.begin) + QChar(0x2068);
  const QString after = QChar(0x2069) + piece(run.end, content.size());
  const QString name = piece(run.begin, run.end);
  const QFontMetricsF metrics(font);
  // The parts are measured apart, and shaping across their seams can differ by a pixel or two: the
  // room is narrowed until the joined line fits.
  qreal room = width - one_line_width(before + after);
  // At most eight tries, each 2 narrower: a room of 80 is tried down to 66. Every try measures the
  // joined line again, since the room is only an estimate.
  for (int attempt = 0; attempt < 8 && room > 0; ++attempt, room -= 2) {
    const QString elided = metrics.elidedText(name, Qt::ElideMiddle, room);
    if (elided.isEmpty()) break;  // not even the ellipsis fits
    QString line = before + elided + after;
    if (one_line_width(line) <= width) return line;
  }
  return whole;
}

QColor to_qcolor(Color color) {
  return {channel(color.r), channel(color.g), channel(color.b), channel(color.a)};
}

QSizeF measure(const Element& element, QSizeF available, Frame& frame) {
  return std::visit(
      Overloaded{
          [&](const Column& column) { return measure_column(column, available, frame); },
          [&](const Container& container) { return measure_container(container, available, frame); },
          [&](const Text& text) { return lay_out_text(text, available.width(), frame).size; },
          [&](const Image& image) {
            // When both sides fill, the picture's own size is not needed, so measuring does not
            // touch the picture at all. With one side filling, the other keeps its natural length,
            // and draw_image keeps the aspect ratio inside the result.
            const QSizeF own = image.width == Length::Fill && image.height == Length::Fill
                                   ? QSizeF()
                                   : picture_size(image, frame);
            return QSizeF(image.width == Length::Fill ? available.width() : own.width(),
                          image.height == Length::Fill ? available.height() : own.height());
          },
      },
      element.node);
}

// Depth first, in the order of drawing. An image used twice is listed twice, and images without a
// handle are left out.
std::vector<std::uint64_t> image_ids(const Element& element) {
  std::vector<std::uint64_t> ids;
  // A lambda cannot name itself, so it gets itself as `self`. The explicit void return type is
  // needed because the recursive calls come before a return type could be deduced.
  const auto collect = [&ids](const auto& self, const Element& e) -> void {
    if (const auto* image = std::get_if<Image>(&e.node); image && image->handle)
      ids.push_back(image->handle->id);
    if (const auto* column = std::get_if<Column>(&e.node))
      for (const Element& child : column->children)
        self(self, child);
    if (const auto* container = std::get_if<Container>(&e.node); container && container->content)
      self(self, *container->content);
  };
  collect(collect, element);
  return ids;
}

// Compares two trees whose roots are columns with equal settings and equally many children. No
// value means the change cannot be confined to rows; an empty rectangle means that no child
// differs.
std::optional<QRectF> changed_rows(const Element& before, const Element& after, const RootLayout& drawn,
                                   Frame& frame) {
  const auto* old_column = std::get_if<Column>(&before.node);
  const auto* new_column = std::get_if<Column>(&after.node);
  if (!old_column || !new_column || old_column->children.size() != new_column->children.size() ||
      drawn.children.size() != new_column->children.size() || old_column->padding != new_column->padding ||
      old_column->spacing != new_column->spacing || old_column->width != new_column->width ||
      old_column->height != new_column->height) {
    return std::nullopt;
  }
  QRectF rows;
  for (std::size_t i = 0; i < new_column->children.size(); ++i) {
    const Element& child = new_column->children[i];
    if (child == old_column->children[i]) continue;
    // A changed child with an image, before or after the change, gives up on rows. Images in
    // unchanged children do not matter, as those were skipped above.
    if (!image_ids(child).empty() || !image_ids(old_column->children[i]).empty()) return std::nullopt;
    const QRectF& was = drawn.children[i];
    // A child that fills the height gets what the others leave, which stays as long as theirs do.
    if (fills_height(child) != fills_height(old_column->children[i])) return std::nullopt;
    // A new height would move every child below it, so the recorded rectangles would no longer
    // hold. The exact comparison works because the recorded height came from the same measurement
    // with the same inner size.
    if (!fills_height(child) && measure(child, drawn.inner.size(), frame).height() != was.height())
      return std::nullopt;
    // Takes the full inner width, since the child may have become narrower or wider. The union is
    // a single rectangle: changes in the first and third child also cover the second.
    rows |= QRectF(drawn.inner.left(), was.top(), drawn.inner.width(), was.height());
  }
  return rows;
}

// The bounds are the parent's decision and are not measured again here for the element itself.
// `text_color` is the inherited colour; images ignore it.
void draw(const Element& element, QRectF bounds, QColor text_color, Frame& frame) {
  std::visit(Overloaded{
                 [&](const Column& column) { draw_column(column, bounds, text_color, frame); },
                 [&](const Container& container) { draw_container(container, bounds, text_color, frame); },
                 [&](const Text& text) { draw_text(text, bounds, text_color, frame); },
                 [&](const Image& image) { draw_image(image, bounds, frame); },
             },
             element.node);
}

}  // namespace galvon
