#include "accessible.hpp"
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

#include "window.hpp"

namespace galvon {

namespace {

// The status bar: a part of the window's painting, with no widget of its own, so Qt's cache owns it
// under an id that the window's interface registers and gives back.
class StatusAccessible final : public QAccessibleInterface {
 public:
  explicit StatusAccessible(AppWindow* window) : window_(window) {}

  bool isValid() const override { return window_ != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return window_->windowHandle(); }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(window_); }
  QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
  QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
  QAccessible::Role role() const override { return QAccessible::StatusBar; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.readOnly = true;
    state.invisible = !window_->isVisible();
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name ? QString::fromStdString(window_->viewer().state.status) : QString();
  }
  void setText(QAccessible::Text /*kind*/, const QString& /*text*/) override {}
  // Where the last frame put the status bar, on the screen; the bottom edge before the first frame.
  QRect rect() const override {
    const auto& children = window_->drawn().children;
    const QRect local = children.size() > 1 ? children[1].toAlignedRect() : QRect(0, window_->height(), 0, 0);
    return {window_->mapToGlobal(local.topLeft()), local.size()};
  }

  QString announced;  // the text at the last announce_status

 private:
  AppWindow* window_;
};

// The window: a Window named by its title, with the status bar as its one child.
class WindowAccessible final : public QAccessibleWidget {
 public:
  // Qt's cache owns what it registers, and deletes it at deleteAccessibleInterface.
  explicit WindowAccessible(AppWindow* window)
      : QAccessibleWidget(window, QAccessible::Window),
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the cache owns it from here
        status_id_(QAccessible::registerAccessibleInterface(new StatusAccessible(window))) {}
  ~WindowAccessible() override { QAccessible::deleteAccessibleInterface(status_id_); }
  WindowAccessible(const WindowAccessible&) = delete;
  WindowAccessible& operator=(const WindowAccessible&) = delete;

  StatusAccessible* status() const {
    return static_cast<StatusAccessible*>(QAccessible::accessibleInterface(status_id_));
  }
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override { return index == 0 ? status() : nullptr; }
  int indexOfChild(const QAccessibleInterface* child) const override { return child == status() ? 0 : -1; }
  QAccessibleInterface* childAt(int x, int y) const override {
    return status()->rect().contains(x, y) ? status() : nullptr;
  }

 private:
  QAccessible::Id status_id_;
};

// Whether assistive technology listens: Qt's platform bridge reports it when a screen reader asks for
// the accessibility tree, and so does QAccessible::setActive.
class Listening final : public QAccessible::ActivationObserver {
 public:
  void accessibilityActiveChanged(bool active) override { active_ = active; }
  bool active() const { return active_ || QAccessible::isActive(); }

 private:
  bool active_ = false;
};

Listening& listening() {
  static Listening observer;
  return observer;
}

QAccessibleInterface* window_interface(const QString& /*class_name*/, QObject* object) {
  auto* window = dynamic_cast<AppWindow*>(object);
  return window ? new WindowAccessible(window) : nullptr;
}

}  // namespace

void install_window_accessibility() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    QAccessible::installFactory(window_interface);
    QAccessible::installActivationObserver(&listening());
  });
}

void announce_status(AppWindow& window) {
  if (!listening().active()) return;
  const QString status = QString::fromStdString(window.viewer().state.status);
  auto* accessible = dynamic_cast<WindowAccessible*>(QAccessible::queryAccessibleInterface(&window));
  if (accessible == nullptr || accessible->status()->announced == status) return;
  accessible->status()->announced = status;
  QAccessibleEvent event(accessible->status(), QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

}  // namespace galvon
