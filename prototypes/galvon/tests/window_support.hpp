#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRgb>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "window.hpp"

namespace galvon::testing {

using Rgb = std::tuple<int, int, int>;

inline Rgb rgb_at(const QImage& image, int x, int y) {
  const QRgb pixel = image.pixel(x, y);
  return {qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

inline constexpr Rgb kBackground{32, 34, 37};
inline constexpr Rgb kStatusBackground{20, 20, 26};

// `image` encoded by Qt as `format` ("PNG", "JPG"), as a file holds it.
inline std::vector<std::uint8_t> encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format, 95)) throw std::runtime_error("encoding failed");
  return {bytes.begin(), bytes.end()};
}

// Handles pending events until `done` holds or `timeout_ms` passed; gives whether it held.
inline bool process_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The window's pixels after every queued message and rebuild has been handled.
inline QImage screenshot(AppWindow& window) {
  QCoreApplication::processEvents();
  return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The first row from the bottom, along column x, whose colour is not `bar` (the row above the bar).
inline int top_of_bar(const QImage& shot, int x, Rgb bar) {
  int y = shot.height() - 1;
  while (y >= 0 && rgb_at(shot, x, y) == bar)
    --y;
  return y + 1;
}

}  // namespace galvon::testing
