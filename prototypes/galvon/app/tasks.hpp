#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"
#include "viewer.hpp"

namespace galvon {

// The folder-picker operation a dialog job calls: a title in, a folder or nothing out; blocks while the
// dialog is open and never fails.
using FolderPicker = std::optional<std::filesystem::path> (*)(std::string_view title);

// A dialog job (JobKind::Dialog): asks `pick` for one folder titled kDialogTitle and yields FolderPicked
// with the folder it gave, or without one.
Task dialog_task(FolderPicker pick = nullptr);

// Starts a load of the current image: begin_load, then the read task for the path copy it gave. No task,
// and no change, when the index is out of range.
Task load_current(Viewer& viewer);

// A read job (JobKind::Read) that owns `path`: yields ImageLoaded with a fresh handle of the file's bytes
// (whatever they hold, even nothing), or LoadFailed with read_file's error text.
Task read_task(std::filesystem::path path);

// Reads the whole file in one blocking pass. Fails with the system's message for the error and its
// number, as in "No such file or directory (os error 2)".
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path);

// The system's message for errno value `error`, then " (os error N)".
std::string os_error_text(int error);

}  // namespace galvon
