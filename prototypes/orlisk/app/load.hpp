#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/viewer.hpp"
#include "shell/frame_context.hpp"

namespace orlisk {

// The name every load registers its texture under.
inline constexpr const char* kImageTextureName = "current_image";

// The whole content of the file at `path`, read at once; the operating system's error otherwise (ENOMEM
// when the file is larger than the memory that can be had).
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path);

// An operating-system error as the status line shows it: the system's message, then " (os error N)".
std::string os_error_text(const std::error_code& error);

// Shows the image at `index`, all within this frame: reads the file, decodes it by its content, converts
// it to premultiplied sRGB RGBA8, scales it down when a side exceeds the largest texture the device takes,
// registers it as "current_image" and replaces `texture`; the status then gives the name and position.
// On failure the status reads "Failed to read: ..." or "Decode failed: ..." and `texture` stays. Does
// nothing when index is out of range. `loading` is false on return.
void load_current(Viewer& v, FrameContext& context);

}  // namespace orlisk
