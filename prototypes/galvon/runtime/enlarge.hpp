#pragma once

#include <QImage>
#include <QSize>

namespace galvon {

// `source` (premultiplied ARGB32) smoothly enlarged to `size`, with neither side smaller than the
// source's: the same pixels as QImage::scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
// made a few times faster, its rows shared out over a few threads when there are many. Null when the
// source has another format, a side would shrink, or there is no memory for the copy.
QImage enlarged(const QImage& source, QSize size);

}  // namespace galvon
