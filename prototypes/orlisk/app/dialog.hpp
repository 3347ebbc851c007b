#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "app/viewer.hpp"
#include "shell/frame_context.hpp"

namespace orlisk {

// The dialog's title.
inline constexpr const char* kDialogTitle = "Pick a folder of images";

// The worker's body: asks the desktop for one folder and waits until the dialog closes. Nothing when the
// user cancelled or no dialog could be shown.
std::optional<std::filesystem::path> pick_folder_blocking();

// Starts a worker thread running pick_folder_blocking, detaches the worker started before it (its result
// is never looked at), keeps the new one in `dialog` and sets the status "Opening dialog...". If no
// thread can be created the process stops with a message beginning "failed to spawn thread" and the
// system's error, before anything of `v` has changed.
void open_folder_dialog(Viewer& v);

// open_folder_dialog with another body for the worker thread.
void open_folder_dialog_with(Viewer& v, std::function<std::optional<std::filesystem::path>()> body);

// Never waits. While the worker runs, asks for another frame within 50 ms. Once it has finished: a
// folder is scanned and adopted and, when it holds images, its first image is loaded in this frame;
// nothing (a cancelled dialog) or a worker that ended with an exception changes no field. `dialog` is
// empty afterwards.
void poll_folder_dialog(Viewer& v, FrameContext& context);

}  // namespace orlisk
