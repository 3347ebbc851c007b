#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vistrel::picker {

// The folder that a finished dialog program gave: when it exited with status 0 or wrote anything to
// standard output, that output read as UTF-8 with white space (Unicode White_Space) removed at both ends.
// Nothing otherwise, and nothing when the output is not valid UTF-8, is empty once trimmed, holds a NUL,
// or is not an absolute path (zenity prints the literal "(null)" for a folder whose name is not UTF-8,
// which names no folder the user picked).
std::optional<std::filesystem::path> dialog_program_answer(std::optional<int> exit_code,
                                                           std::string_view output);

}  // namespace vistrel::picker
