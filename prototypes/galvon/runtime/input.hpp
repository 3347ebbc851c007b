#pragma once

#include <QEvent>
#include <optional>

#include "raw_event.hpp"

namespace galvon {

// The raw event that a WindowEvent carries for a Qt event: key presses with the key as the active
// layout gives it without modifiers (from the X keycode when the X11 connection is at hand, from the
// compositor's keymap on Wayland, else from Qt's key code), key releases, wheel movements in lines
// (angleDelta / 120) or in pixels (pixelDelta, when the device gives one), and mouse, touch and window
// events. Nothing for events of Qt's own machinery (paint, layout, timers).
std::optional<RawEvent> raw_event_from(const QEvent& event);

// Makes ready what raw_event_from needs before the first key arrives: on Wayland, the connection that
// brings the compositor's keymap, whose set-up waits for the compositor. Call once, on the UI thread,
// after the application object exists.
void prepare_input();

}  // namespace galvon
