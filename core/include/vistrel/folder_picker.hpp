#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vistrel {

// Asks the desktop for one folder through the XDG desktop portal's file chooser on the session bus, or,
// when the portal cannot be used, through the external "zenity" dialog program. Blocks until the dialog
// closes. Gives the picked folder, or nothing when the user cancelled or no dialog could be shown; it
// never reports an error, never throws and never prints.
std::optional<std::filesystem::path> pick_folder(std::string_view title);

}  // namespace vistrel
