#pragma once

#include <expected>
#include <optional>
#include <string>

namespace galvon {

// Why no window can be opened, checked before Qt starts (which would abort): nothing when the platform
// that Qt will use is reachable, or when QT_QPA_PLATFORM names one that needs no display server.
std::optional<std::string> display_problem();

// Runs the viewer until key Q or a close request ends it, and gives the exit status (0). A start-up
// failure comes back as its description. When jobs are still running at the end (a dialog left open, a
// read blocked), the process ends at once with the status instead of returning: no worker is waited for,
// and the dialog programs still open are ended with it.
std::expected<int, std::string> run_viewer(int argc, char** argv);

}  // namespace galvon
