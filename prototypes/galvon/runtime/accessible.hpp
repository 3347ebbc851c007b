#pragma once

namespace galvon {

class AppWindow;

// What assistive technology (a screen reader, over AT-SPI on Linux) sees of the viewer's window. The
// window paints everything itself, so Qt alone would show one nameless area: this gives it the role of a
// window named by its title, with one child of the role status bar whose name is the status line's text,
// so that a screen reader can read the status and hear it change.

// Makes Qt describe every AppWindow this way. Idempotent; cheap enough to call for every window.
void install_window_accessibility();

// Tells assistive technology that the status line of `window` changed, when it reads something else
// than at the last call. Nothing happens while no assistive technology listens.
void announce_status(AppWindow& window);

}  // namespace galvon
