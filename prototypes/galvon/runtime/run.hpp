#pragma once

#include <expected>
#include <string>

namespace galvon {

// Runs the viewer until key Q or a close request ends it, and gives the exit status (0). The window
// system is the one choose_platform gives. A start-up failure (no display server that Qt can use)
// comes back as its description. When jobs are still running at the end (a dialog left open, a
// read blocked), or the window was on Wayland, the process ends at once with the status instead of
// returning: no worker and no teardown of Qt is waited for, and the dialog programs still open are ended
// with it.
std::expected<int, std::string> run_viewer(int argc, char** argv);

}  // namespace galvon
