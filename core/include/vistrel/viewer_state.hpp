#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <vistrel/scan.hpp>

namespace vistrel {

// The fields that both programs' Viewer records share. Each program embeds one and changes it only
// through the operations below, on its UI thread.
struct ViewerState {
  ImageList paths;          // the image files of the folder scanned last
  std::uint64_t index = 0;  // meaningful only while below paths.size()
  std::string status;       // the status line, replaced whole on every change
  bool loading = false;     // a load of the current file has begun and its outcome is not applied yet
};

// The status text for a scan that found nothing.
inline constexpr std::string_view kNoImagesText = "No images in that folder";
// The status text while the folder dialog is open.
inline constexpr std::string_view kOpeningDialogText = "Opening dialog...";
// The status text once a folder dialog has closed without giving a folder.
inline constexpr std::string_view kCancelledText = "Cancelled";

// Adopts a scan result. Non-empty: index becomes 0 and the result is true (the caller loads the
// current image). Empty: the status reads kNoImagesText, index and loading stay, the result is false.
bool apply_scan(ViewerState& v, ImageList scanned);

// Moves index by `step` with wrap-around at both ends. True when the index changed (the caller loads the
// current image); an empty or one-entry list never changes.
bool step_index(ViewerState& v, std::int32_t step);

// Starts a load of the current image: sets loading and the loading text, and gives a copy of the path
// to read. Nothing, and no change, when index is out of range.
std::optional<std::filesystem::path> begin_load(ViewerState& v);

// Ends a successful load: clears loading and, while index is in range, sets the position text for the
// entry at index as the list stands now.
void finish_load(ViewerState& v);

// Ends a failed load: clears loading and shows `text`, the front-end's wording of the failure. The list
// and index stay, and so does the displayed image, which the front-end keeps.
void fail_load(ViewerState& v, std::string text);

// The folder dialog has been started: the status reads kOpeningDialogText; nothing else changes.
void begin_folder_dialog(ViewerState& v);

// A folder dialog has closed without a folder (cancelled, or no dialog could be shown): the status reads
// kCancelledText; the list, the index and the displayed image stay.
void cancel_folder_dialog(ViewerState& v);

// Shows `text`, one of the front-end's own status texts; nothing else changes.
void set_status(ViewerState& v, std::string text);

// The last ordinary component of `path` as text, each ill-formed UTF-8 sequence shown as U+FFFD; the
// empty text when the path has no ordinary last component.
std::string display_name(const std::filesystem::path& path);

// "Loading " and the display name.
std::string loading_status(const std::filesystem::path& path);

// The display name, two blanks, and "(position+1/count)", as in "cat.png  (3/12)".
std::string progress_status(const std::filesystem::path& path, std::uint64_t position, std::uint64_t count);

}  // namespace vistrel
