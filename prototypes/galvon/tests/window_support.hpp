#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRgb>
#include <functional>
#include <tuple>

#include "window.hpp"

namespace galvon::testing {

using Rgb = std::tuple<int, int, int>;

inline Rgb rgb_at(const QImage& image, int x, int y) {
  const QRgb pixel = image.pixel(x, y);
  return {qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

inline constexpr Rgb kBackground{32, 34, 37};
inline constexpr Rgb kStatusBackground{20, 20, 26};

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
