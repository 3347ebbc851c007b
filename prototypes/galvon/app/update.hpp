#pragma once

#include <optional>

#include "message.hpp"
#include "raw_event.hpp"
#include "viewer.hpp"

namespace galvon {

// What an input event is bound to.
enum class Action { NextImage, PreviousImage, OpenFolder, Quit };

// The input bindings, tested in order, first match wins: the character keys l/L (next), h/H (previous),
// o/O (open folder) and q/Q (quit) when pressed, whatever the modifiers, and the wheel as
// wheel_action says. Named keys (arrows included), other characters, releases and every other event
// are bound to nothing.
std::optional<Action> binding_for(const RawEvent& event);

// The wheel mapping: the vertical delta in lines (16 pixels count as one line); within 0.01 of zero
// nothing, above zero (turned away from the user) the previous image, below it the next. At most one
// step per event, whatever the delta; the horizontal delta is never used.
std::optional<Action> wheel_action(const WheelScrolled& wheel);

// Handles one message on the UI thread and gives what the runtime must do next. Never fails: failing
// work is a job's business and comes back as a message.
Task update(Viewer& viewer, Message message);

}  // namespace galvon
