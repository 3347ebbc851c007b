#pragma once

#include <string>
#include <variant>

namespace galvon {

// Keys that have a name rather than a character.
enum class NamedKey {
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  ArrowDown,
  Enter,
  Escape,
  Tab,
  Backspace,
  Delete,
  Insert,
  Space,
  Home,
  End,
  PageUp,
  PageDown,
  Shift,
  Control,
  Alt,
  Super,
  CapsLock,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// A key that produces a character: `text` is what the active layout gives for it with no modifier
// applied, so Shift+L, Ctrl+L and Caps Lock + L all carry "l".
struct CharacterKey {
  std::string text{};
  friend bool operator==(const CharacterKey&, const CharacterKey&) = default;
};

// A key that the window system could not identify.
struct UnidentifiedKey {
  friend bool operator==(UnidentifiedKey, UnidentifiedKey) = default;
};

using Key = std::variant<CharacterKey, NamedKey, UnidentifiedKey>;

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool logo = false;
  friend bool operator==(Modifiers, Modifiers) = default;
};

struct KeyPressed {
  Key key{};
  Modifiers modifiers{};
  bool repeat = false;  // an auto-repeat of a held key; bindings treat it as a press
  friend bool operator==(const KeyPressed&, const KeyPressed&) = default;
};

struct KeyReleased {
  Key key{};
  Modifiers modifiers{};
  friend bool operator==(const KeyReleased&, const KeyReleased&) = default;
};

enum class ScrollUnit { Lines, Pixels };

// A wheel or touchpad movement. A positive y means turned away from the user (scrolling up).
struct WheelScrolled {
  ScrollUnit unit = ScrollUnit::Lines;
  float x = 0;
  float y = 0;
  friend bool operator==(WheelScrolled, WheelScrolled) = default;
};

// Everything else the window system reports; no binding looks at these.
enum class OtherEvent { MouseButton, MouseMoved, Touch, Window };

// One input or window event that no widget captured, as the runtime reports it.
using RawEvent = std::variant<KeyPressed, KeyReleased, WheelScrolled, OtherEvent>;

}  // namespace galvon
