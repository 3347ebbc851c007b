#include "input.hpp"
#include <QGuiApplication>
#include <QKeyEvent>
#include <QString>
#include <QWheelEvent>

#include "wayland_keymap.hpp"
#include "x11.hpp"

namespace galvon {

namespace {

std::optional<NamedKey> named_key(int key) {
  switch (key) {
    case Qt::Key_Left:
      return NamedKey::ArrowLeft;
    case Qt::Key_Right:
      return NamedKey::ArrowRight;
    case Qt::Key_Up:
      return NamedKey::ArrowUp;
    case Qt::Key_Down:
      return NamedKey::ArrowDown;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return NamedKey::Enter;
    case Qt::Key_Escape:
      return NamedKey::Escape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return NamedKey::Tab;
    case Qt::Key_Backspace:
      return NamedKey::Backspace;
    case Qt::Key_Delete:
      return NamedKey::Delete;
    case Qt::Key_Insert:
      return NamedKey::Insert;
    case Qt::Key_Space:
      return NamedKey::Space;
    case Qt::Key_Home:
      return NamedKey::Home;
    case Qt::Key_End:
      return NamedKey::End;
    case Qt::Key_PageUp:
      return NamedKey::PageUp;
    case Qt::Key_PageDown:
      return NamedKey::PageDown;
    case Qt::Key_Shift:
      return NamedKey::Shift;
    case Qt::Key_Control:
      return NamedKey::Control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return NamedKey::Alt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return NamedKey::Super;
    case Qt::Key_CapsLock:
      return NamedKey::CapsLock;
    default:
      break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
    return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (key - Qt::Key_F1));
  return std::nullopt;
}

std::optional<std::string> text_of(char32_t code_point) {
  if (code_point < 0x20 || code_point == 0x7f || (code_point >= 0x80 && code_point < 0xa0))
    return std::nullopt;
  const char32_t one[] = {code_point};
  return QString::fromUcs4(one, 1).toStdString();
}

bool on_wayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The key's character with no modifier applied, read from the X server's keyboard map when the
// window runs on X11: Qt's own key code has Shift applied to keys other than letters.
std::optional<std::string> unmodified_text_x11(const QKeyEvent& event) {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || event.nativeScanCode() == 0) return std::nullopt;
  // The X key event's state carries the layout group in bits 13 and 14.
  const auto group = static_cast<unsigned>((event.nativeModifiers() >> 13) & 3);
  return x11::unmodified_key_text(x11->display(), event.nativeScanCode(), group);
}

// The key's character with no modifier applied, from the compositor's keymap when the window runs on
// Wayland: Qt's Wayland back-end gives the xkb keycode as the scan code and the keysym with the
// modifiers applied as the virtual key.
// Connected once for the whole run, by prepare_input at the latest; the UI thread is the only caller.
wayland::KeymapSource* keymap_source() {
  static const wayland::KeymapSourcePtr source = wayland::connect_keymap_source();
  return source.get();
}

std::optional<std::string> unmodified_text_wayland(const QKeyEvent& event) {
  if (!on_wayland() || event.nativeScanCode() == 0) return std::nullopt;
  wayland::KeymapSource* source = keymap_source();
  if (!source) return std::nullopt;
  return wayland::unmodified_key_text(*source, event.nativeScanCode(), event.nativeVirtualKey());
}

// Qt's key codes below 0x01000000 are the Unicode code points of the key's character, letters in upper
// case whatever the modifiers; their lower case is the unmodified letter.
std::optional<std::string> unmodified_text_qt(int key) {
  if (key <= 0 || key >= 0x01000000) return std::nullopt;
  const char32_t one[] = {static_cast<char32_t>(key)};
  const QString lower = QString::fromUcs4(one, 1).toLower();
  if (lower.isEmpty()) return std::nullopt;
  return text_of(lower.toUcs4().front());
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::MetaModifier)};
}

Key key_of(const QKeyEvent& event) {
  if (auto named = named_key(event.key())) return *named;
  if (auto text = unmodified_text_x11(event)) return CharacterKey{std::move(*text)};
  if (auto text = unmodified_text_wayland(event)) return CharacterKey{std::move(*text)};
  if (auto text = unmodified_text_qt(event.key())) return CharacterKey{std::move(*text)};
  return UnidentifiedKey{};
}

bool on_x11() {
  return qGuiApp && qGuiApp->nativeInterface<QNativeInterface::QX11Application>() != nullptr;
}

WheelScrolled wheel_of(const QWheelEvent& event) {
  QPoint pixels = event.pixelDelta();
  QPoint angle = event.angleDelta();  // eighths of a degree; a notch is 120
  // Qt's X11 back-end turns the movement sideways while Alt is held; the wheel itself moved as the
  // window system reported it, and modifiers change nothing here.
  if (on_x11() && event.modifiers().testFlag(Qt::AltModifier)) {
    pixels = pixels.transposed();
    angle = angle.transposed();
  }
  if (!pixels.isNull())
    return {ScrollUnit::Pixels, static_cast<float>(pixels.x()), static_cast<float>(pixels.y())};
  return {ScrollUnit::Lines, static_cast<float>(angle.x()) / 120.0f, static_cast<float>(angle.y()) / 120.0f};
}

}  // namespace

void prepare_input() {
  if (on_wayland()) keymap_source();
}

std::optional<RawEvent> raw_event_from(const QEvent& event) {
  switch (event.type()) {
    case QEvent::KeyPress: {
      const auto& key = static_cast<const QKeyEvent&>(event);
      return KeyPressed{key_of(key), modifiers_of(key.modifiers()), key.isAutoRepeat()};
    }
    case QEvent::KeyRelease: {
      const auto& key = static_cast<const QKeyEvent&>(event);
      return KeyReleased{key_of(key), modifiers_of(key.modifiers())};
    }
    case QEvent::Wheel:
      return wheel_of(static_cast<const QWheelEvent&>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return OtherEvent::MouseButton;
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
      return OtherEvent::MouseMoved;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return OtherEvent::Touch;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Close:
    case QEvent::WindowStateChange:
      return OtherEvent::Window;
    default:
      return std::nullopt;
  }
}

}  // namespace galvon
