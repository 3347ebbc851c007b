#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/resize.hpp>

#include "decode_picture.hpp"
#include "enlarge.hpp"
#include "tests/support/child_process.hpp"
#include "window_support.hpp"

namespace galvon {
namespace {

using testing::encode;
using testing::kBackground;
using testing::process_until;
using testing::rgb_at;
using testing::screenshot;

QImage solid(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// An EXIF block (APP1) holding only Orientation = `orientation`, put right after the JPEG's SOI marker.
std::vector<std::uint8_t> with_orientation(std::vector<std::uint8_t> jpeg, std::uint8_t orientation) {
  const std::vector<std::uint8_t> app1 = {
      0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,  // marker, length 34, "Exif\0\0"
      'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,           // big-endian TIFF, IFD0 at 8
      0x00, 0x01,                                               // one entry
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, orientation, 0x00, 0x00,  // 274, SHORT, 1
      0x00, 0x00, 0x00, 0x00};                                                        // no next IFD
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// The extent of pixels other than the background along a row or a column of the shot.
struct Span {
  int first = -1;
  int last = -1;
  int length() const { return last - first + 1; }
};

Span span_of(const QImage& shot, bool along_row, int at) {
  Span span;
  const int end = along_row ? shot.width() : 739;  // columns stop above the status bar
  for (int i = 0; i < end; ++i) {
    const auto pixel = along_row ? rgb_at(shot, i, at) : rgb_at(shot, at, i);
    if (pixel == kBackground) continue;
    if (span.first < 0) span.first = i;
    span.last = i;
  }
  return span;
}

struct ShownWindow {
  AppWindow window{initial_viewer()};

  explicit ShownWindow(std::vector<std::uint8_t> file) {
    window.show();
    window.dispatch(ImageLoaded{make_image_handle(std::move(file))});
  }
};

TEST(Picture, SmallPictureIsEnlargedToTheMainAreaWidthAndCentred) {
  ShownWindow shown(encode(solid(100, 50, Qt::red), "PNG"));
  const QImage shot = screenshot(shown.window);
  const Span across = span_of(shot, true, 369);
  EXPECT_EQ(across.first, 8);
  EXPECT_EQ(across.length(), 1008);
  const Span down = span_of(shot, false, 512);
  EXPECT_EQ(down.length(), 504);
  // The inner area runs from 8 to 8 + (768 - 28.9 - 16): centred within a pixel.
  EXPECT_NEAR((down.first + down.last + 1) / 2.0, 8 + (768 - 28.9 - 16) / 2, 1.0);
  EXPECT_EQ(rgb_at(shot, 512, 369), (testing::Rgb{255, 0, 0}));
  // Opaque, the enlarged copy is marked as having no alpha, so that it is copied rather than blended.
  const Picture* picture = shown.window.pictures().find(shown.window.viewer().current->id);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->scaled.format(), QImage::Format_RGB32);
}

TEST(Picture, ExifOrientationSixIsShownTallerThanWide) {
  QImage stored = solid(200, 100, Qt::blue);
  QPainter(&stored).fillRect(0, 0, 100, 100, Qt::yellow);  // left half yellow, right half blue
  ShownWindow shown(with_orientation(encode(stored, "JPG"), 6));
  const QImage shot = screenshot(shown.window);
  const Span across = span_of(shot, true, 369);
  const Span down = span_of(shot, false, 512);
  EXPECT_GT(down.length(), across.length());
  EXPECT_NEAR(down.length(), 723, 1);  // the height fills the inner area
  EXPECT_NEAR(across.length(), 723 / 2.0, 2);
  // A quarter turn clockwise puts the stored left half on top.
  const auto top = rgb_at(shot, 512, down.first + down.length() / 4);
  const auto bottom = rgb_at(shot, 512, down.first + 3 * down.length() / 4);
  EXPECT_GT(std::get<0>(top), 200);     // yellow
  EXPECT_GT(std::get<2>(bottom), 200);  // blue
}

TEST(Picture, AlphaIsCompositedOverTheWindowBackground) {
  QImage picture(100, 50, QImage::Format_ARGB32);
  picture.fill(QColor(0, 0, 0, 0));
  QPainter painter(&picture);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(50, 0, 50, 50, QColor(255, 255, 255, 128));
  painter.end();
  ShownWindow shown(encode(picture, "PNG"));
  const QImage shot = screenshot(shown.window);
  EXPECT_EQ(rgb_at(shot, 200, 369), kBackground);  // transparent: only the background
  const auto [r, g, b] = rgb_at(shot, 800, 369);
  EXPECT_NEAR(r, 32 + (255 - 32) * 128 / 255.0, 1.5);
  EXPECT_NEAR(g, 34 + (255 - 34) * 128 / 255.0, 1.5);
  EXPECT_NEAR(b, 37 + (255 - 37) * 128 / 255.0, 1.5);
}

// Shows a picture under a tall status bar, caps the address space so that no larger scaled copy can be
// had, then lets the bar shrink so that the picture must be drawn larger; ends the process with 0 when
// the picture is still drawn and 1 when the area is left empty.
[[noreturn]] void draw_larger_without_memory_for_the_copy() {
  ShownWindow shown(encode(solid(2000, 1500, Qt::green), "PNG"));
  AppWindow& window = shown.window;
  std::string words;
  for (int i = 0; i < 250; ++i)
    words += "unreadable" + std::to_string(i) + " ";
  window.dispatch(LoadFailed{words});
  QImage shot(window.size(), QImage::Format_RGB32);  // drawn into again below, never allocated again
  QCoreApplication::processEvents();
  window.render(&shot);
  if (rgb_at(shot, 512, 150) != testing::Rgb{0, 255, 0}) std::_Exit(2);  // the first copy is drawn

  // Room for small allocations, not for the copy of about 964 x 723 x 4 bytes that comes next.
  if (!vistrel::testing::cap_address_space(std::uint64_t{1} << 20)) std::_Exit(3);
  window.dispatch(LoadFailed{"short"});
  QCoreApplication::processEvents();
  window.render(&shot);
  const bool drawn =
      rgb_at(shot, 512, 360) == testing::Rgb{0, 255, 0} && rgb_at(shot, 40, 360) == testing::Rgb{0, 255, 0};
  std::_Exit(drawn ? 0 : 1);
}

TEST(PictureDeathTest, WithoutMemoryForTheScaledCopyThePictureIsStillDrawn) {
  if (!vistrel::testing::kAddressSpaceCapApplies)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
  // A fresh process runs the body, so that the cap and any thread the toolkit started stay in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(draw_larger_without_memory_for_the_copy(), ::testing::ExitedWithCode(0), "");
}

TEST(Picture, ScaledCopyIsReusedUntilTheSizeChanges) {
  ShownWindow shown(encode(solid(3000, 2000, Qt::green), "PNG"));
  AppWindow& window = shown.window;
  screenshot(window);
  const std::uint64_t id = window.viewer().current->id;
  const Picture* picture = window.pictures().find(id);
  ASSERT_NE(picture, nullptr);
  ASSERT_FALSE(picture->image.isNull());
  const qint64 first = picture->scaled.cacheKey();
  EXPECT_EQ(picture->scaled.size(), QSize(1008, 672));

  const auto frames = window.frames();
  window.repaint();
  window.repaint();
  EXPECT_EQ(window.frames(), frames + 2);
  EXPECT_EQ(window.pictures().find(id)->scaled.cacheKey(), first);

  window.resize(800, 600);
  screenshot(window);
  ASSERT_TRUE(process_until([&] { return window.pictures().find(id)->scaled.cacheKey() != first; }));
  EXPECT_EQ(window.pictures().find(id)->scaled.width(), 784);
}

// A photo-like gradient with some detail, as a JPEG.
std::vector<std::uint8_t> photo_jpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x)
      row[x] = qRgb(x * 255 / width, y * 255 / height, 128 + ((x / 7 + y / 5) % 2) * 40);
  }
  return encode(image, "JPG");
}

TEST(Picture, LargeJpegIsDecodedOnlyAsLargeAsItIsShown) {
  const auto file = photo_jpeg(3000, 2000);
  ShownWindow shown(file);
  AppWindow& window = shown.window;
  screenshot(window);
  const std::uint64_t id = window.viewer().current->id;
  const Picture* picture = window.pictures().find(id);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->full_size, QSize(3000, 2000));
  // Shown 1008 x 672 in the main area: the picture comes at that size, filtered down from a reduced
  // decode, and is drawn without scaling again.
  EXPECT_EQ(picture->image.size(), QSize(1008, 672));
  EXPECT_EQ(picture->scaled.size(), QSize(1008, 672));

  // What is shown stays close to the whole decoded picture filtered down the same way: the reduced
  // decode keeps the fine detail (here a 40-level checker of 7 x 5 pixels) but for a level or so.
  const auto whole = vistrel::imaging::decode_rgba8(file);
  ASSERT_TRUE(whole);
  const vistrel::imaging::Rgba8Image reference = vistrel::imaging::fit_within(*whole, 1008);
  ASSERT_EQ(reference.height, 672U);
  const QImage shot = picture->scaled.convertToFormat(QImage::Format_RGBA8888);
  int worst = 0;
  double total = 0;
  for (int y = 0; y < 672; ++y) {
    const uchar* row = shot.constScanLine(y);
    const std::uint8_t* expected =
        reference.pixels.data() + std::size_t{1008} * 4 * static_cast<std::size_t>(y);
    for (int x = 0; x < 1008 * 4; ++x) {
      if (x % 4 == 3) continue;
      const int d = std::abs(row[x] - expected[x]);
      worst = std::max(worst, d);
      total += d;
    }
  }
  EXPECT_LE(worst, 12);
  EXPECT_LE(total / (1008.0 * 672 * 3), 1.0);

  // A smaller window needs no new decode; a larger one needs more pixels, and the picture is decoded
  // again for it.
  window.resize(800, 600);
  screenshot(window);
  ASSERT_TRUE(process_until([&] { return window.pictures().find(id)->scaled.width() == 784; }));
  EXPECT_EQ(window.pictures().find(id)->image.size(), QSize(1008, 672));
  window.resize(1024, 768);
  screenshot(window);
  ASSERT_TRUE(process_until([&] { return window.pictures().find(id)->scaled.width() == 1008; }));
  EXPECT_EQ(window.pictures().find(id)->image.size(), QSize(1008, 672));

  AppWindow small{initial_viewer()};
  small.resize(400, 300);
  small.show();
  small.dispatch(ImageLoaded{make_image_handle(file)});
  screenshot(small);
  const std::uint64_t small_id = small.viewer().current->id;
  const QSize reduced = small.pictures().find(small_id)->image.size();
  EXPECT_LT(reduced.width(), 1008);
  small.resize(1024, 768);
  screenshot(small);
  ASSERT_TRUE(process_until([&] { return small.pictures().find(small_id)->scaled.width() == 1008; }));
  EXPECT_EQ(small.pictures().find(small_id)->image.size(), QSize(1008, 672));
}

// Whichever order the scaled copy takes (converted before it is enlarged, after it is reduced), its
// pixels are those of the decoded picture smoothly scaled and then converted for the blit.
TEST(Picture, ScaledCopyHasThePixelsOfTheDecodedPictureScaled) {
  QImage image(64, 40, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = (x * 7 + y * 13) % 256;
      row[4 * x + 3] = static_cast<uchar>(alpha);
      for (int c = 0; c < 3; ++c)
        row[4 * x + c] = static_cast<uchar>(alpha * ((x + c * y) % 9) / 8);
    }
  }
  for (const QSize size : {QSize(201, 125), QSize(31, 19), QSize(64, 40)}) {
    Picture picture{image, {}, image.size(), false};
    const QImage expected = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(scaled_for(picture, size), expected) << size.width() << 'x' << size.height();
  }
}

// The own enlargement gives Qt's smooth scaling's pixels exactly, for enlargements by whole and odd
// factors, one side kept, one-pixel sources and rows enough to be shared out over threads; anything it
// does not enlarge on both sides it leaves to Qt.
TEST(Picture, EnlargementHasThePixelsOfQtsSmoothScaling) {
  const auto noise = [](int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) {
        state = state * 1664525U + 1013904223U;
        const int alpha = static_cast<int>(state >> 24);
        row[x] = qRgba(static_cast<int>((state >> 16) & 0xff) * alpha / 255,
                       static_cast<int>((state >> 8) & 0xff) * alpha / 255, (x * 255 / width) * alpha / 255,
                       alpha);
      }
    }
    return image;
  };
  const struct {
    QSize from;
    QSize to;
  } cases[] = {{{320, 200}, {1008, 630}}, {{64, 40}, {201, 125}}, {{64, 40}, {64, 100}},
               {{64, 40}, {130, 40}},     {{64, 40}, {64, 40}},   {{1, 1}, {17, 9}},
               {{2, 3}, {1000, 700}},     {{7, 250}, {30, 1001}}, {{1, 5}, {3, 5}}};
  for (const auto& c : cases) {
    const QImage source = noise(c.from.width(), c.from.height());
    const QImage mine = enlarged(source, c.to);
    const QImage qt = source.scaled(c.to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_EQ(mine, qt) << c.from.width() << 'x' << c.from.height() << " to " << c.to.width() << 'x'
                        << c.to.height();
  }
  EXPECT_TRUE(enlarged(noise(64, 40), {63, 100}).isNull());
  EXPECT_TRUE(enlarged(noise(64, 40), {200, 39}).isNull());
  EXPECT_TRUE(enlarged(noise(64, 40).convertToFormat(QImage::Format_RGB32), {200, 100}).isNull());
}

// Run with QT_SCALE_FACTOR=2 (a ctest entry of its own): the scaled copy is made for device pixels, so
// a picture is not enlarged a second time, and blurred, on a high-density screen.
TEST(HighDensity, ScaledCopyMatchesTheDevicePixels) {
  ShownWindow shown(encode(solid(3000, 2000, Qt::green), "PNG"));
  AppWindow& window = shown.window;
  if (window.devicePixelRatioF() == 1) GTEST_SKIP() << "needs a device pixel ratio other than 1";
  const QImage shot = screenshot(window);
  const qreal dpr = window.devicePixelRatioF();
  const Picture* picture = window.pictures().find(window.viewer().current->id);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->scaled.width(), static_cast<int>(std::lround(1008 * dpr)));
  EXPECT_EQ(shot.width(), static_cast<int>(std::lround(1024 * dpr)));
  EXPECT_EQ(shot.pixel(static_cast<int>(512 * dpr), static_cast<int>(369 * dpr)), qRgb(0, 255, 0));
}

}  // namespace
}  // namespace galvon
