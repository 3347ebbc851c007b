#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vistrel::picker {

// The portal cannot serve this request: the caller should fall back to the dialog program.
struct PortalUnusable {};

// Asks the desktop portal's file chooser on the user's session bus for one folder and waits, with no time
// limit, for the dialog to close. Gives the folder, or nothing when the user cancelled, the answer named
// no local folder, or the portal left the bus (or the bus went away) after taking the request, since no
// answer can come then. Gives PortalUnusable when there is no session bus, no portal, no file chooser,
// OpenFile failed, or the answer could not be read.
std::expected<std::optional<std::filesystem::path>, PortalUnusable> ask_portal(std::string_view title);

}  // namespace vistrel::picker
