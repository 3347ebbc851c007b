#include <QAccessible>

#include <gtest/gtest.h>

#include "window_support.hpp"

namespace galvon {
namespace {

using testing::process_until;

// Assistive technology sees the window and its status bar where it is drawn, and the bar's name follows
// the status. (That a screen reader hears each change is tested over AT-SPI, in the end-to-end tests:
// Qt hands out change events only where a platform bridge listens.)
TEST(Accessible, TheStatusLineIsAStatusBarWhoseNameFollowsTheStatus) {
  AppWindow window(initial_viewer());
  window.show();
  ASSERT_TRUE(process_until([&] { return window.frames() > 0; }));
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->role(), QAccessible::Window);
  EXPECT_EQ(root->text(QAccessible::Name).toStdString(), "vistrel (Qt spike)");
  ASSERT_EQ(root->childCount(), 1);
  QAccessibleInterface* status = root->child(0);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->role(), QAccessible::StatusBar);
  EXPECT_EQ(status->parent(), root);
  EXPECT_EQ(root->indexOfChild(status), 0);
  EXPECT_EQ(status->text(QAccessible::Name).toStdString(), "Press O to open a folder");
  // The bar lies along the window's bottom edge, as drawn.
  const QRect bar = status->rect();
  const QRect window_rect(window.mapToGlobal(QPoint(0, 0)), window.size());
  EXPECT_EQ(bar.bottom(), window_rect.bottom());
  EXPECT_EQ(bar.width(), window.width());
  EXPECT_GT(bar.height(), 20);
  EXPECT_EQ(root->childAt(bar.center().x(), bar.center().y()), status);
  EXPECT_EQ(root->childAt(window_rect.center().x(), window_rect.top() + 5), nullptr);

  window.dispatch(FolderPicked{});
  EXPECT_TRUE(process_until([&] { return status->text(QAccessible::Name) == "Cancelled"; }));
}

}  // namespace
}  // namespace galvon
