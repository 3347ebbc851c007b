#include <QApplication>

#include <gtest/gtest.h>

// Runs the suite inside a QApplication on Qt's offscreen platform: no display server is needed and
// QWidget::grab gives the exact pixels that were painted.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
