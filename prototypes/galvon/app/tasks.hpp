#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "message.hpp"
#include "viewer.hpp"

namespace galvon {

// The folder-picker operation a dialog job calls: a title in, a folder or nothing out; blocks while the
// dialog is open and never fails.
using FolderPicker = std::optional<std::filesystem::path> (*)(std::string_view title);

// A dialog job (JobKind::Dialog): asks `pick` for one folder titled kDialogTitle and yields FolderPicked
// with the folder it gave, or without one.
Task dialog_task(FolderPicker pick = nullptr);

// Starts a load of the current image: begin_load, then the read task for the path copy it gave, under
// the next request number (which becomes `viewer.requested`). No task, and no change, when the index is
// out of range.
Task load_current(Viewer& viewer);

// A read job (JobKind::Read) that owns `path`: yields ImageLoaded with a fresh handle of the file's bytes
// (whatever they hold, even nothing), or LoadFailed with the text of read_whole_file's error, as in
// "No such file or directory (os error 2)"; either one carries `request`.
Task read_task(std::filesystem::path path, std::uint64_t request = 0);

}  // namespace galvon
