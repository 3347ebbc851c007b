#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vistrel::picker {

// What asking the portal came to.
struct PortalOutcome {
  // False when the portal cannot serve the request: the caller should fall back to the dialog program.
  bool usable = true;
  // The folder picked; nothing when the user cancelled or no local folder was named.
  std::optional<std::filesystem::path> folder;
};

// Asks the desktop portal's file chooser on the user's session bus for one folder and waits, with no time
// limit, for the dialog to close. Gives the folder, or nothing when the user cancelled, the answer named
// no local folder, or the portal left the bus (or the bus went away) after taking the request, since no
// answer can come then. Unusable when there is no session bus, no portal, no file chooser, OpenFile
// failed, or the answer could not be read.
PortalOutcome ask_portal(std::string_view title);

}  // namespace vistrel::picker
