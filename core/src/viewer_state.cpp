/*
 * Moves a ViewerState through scanning, stepping and loading, and words its status line. A scan
 * replaces the list, a step moves the index, begin_load hands out the path to read, and
 * finish_load or fail_load ends that load. Nothing here reads a file.
 */
#include <utility>

#include <vistrel/path_name.hpp>
#include <vistrel/utf8.hpp>
#include <vistrel/viewer_state.hpp>

namespace vistrel {

bool apply_scan(ViewerState& v, ImageList scanned) {
  v.paths = std::move(scanned);
  // The index keeps its old value here; begin_load still refuses, since no index is below a size
  // of 0.
  if (v.paths.empty()) {
    v.status = kNoImagesText;
    return false;
  }
  v.index = 0;
  return true;
}

bool step_index(ViewerState& v, std::int32_t step) {
  const auto count = static_cast<std::int64_t>(v.paths.size());
  if (count == 0) return false;
  // 64-bit arithmetic gives the same result as a signed 32-bit step for every list below 2^31 entries
  // and keeps larger lists addressable.
  const std::int64_t sum = static_cast<std::int64_t>(v.index) + step;
  // The remainder takes the sign of the sum: index 0, step -1, count 5 gives -1, then 4 below.
  std::int64_t wrapped = sum % count;
  if (wrapped < 0) wrapped += count;
  const auto next = static_cast<std::uint64_t>(wrapped);
  // Also false when the step comes round to the same entry, as in a list of one.
  if (next == v.index) return false;
  v.index = next;
  return true;
}

std::optional<std::filesystem::path> begin_load(ViewerState& v) {
  if (v.index >= v.paths.size()) return std::nullopt;
  // A copy, so the result outlives a later apply_scan replacing the list.
  std::filesystem::path copy = v.paths[v.index];
  v.loading = true;
  v.status = loading_status(copy);
  return copy;
}

void finish_load(ViewerState& v) {
  v.loading = false;
  // With no current entry the status stays as it was.
  if (v.index < v.paths.size()) v.status = progress_status(v.paths[v.index], v.index, v.paths.size());
}

void fail_load(ViewerState& v, std::string text) {
  v.loading = false;
  v.status = std::move(text);
}

void begin_folder_dialog(ViewerState& v) {
  v.status = kOpeningDialogText;
}

void cancel_folder_dialog(ViewerState& v) {
  v.status = kCancelledText;
}

void set_status(ViewerState& v, std::string text) {
  v.status = std::move(text);
}

// Empty for a path such as "/" or one ending in ".."; ill-formed UTF-8 shows as U+FFFD.
std::string display_name(const std::filesystem::path& path) {
  const auto name = last_component(path.native());
  return name ? utf8_lossy(*name) : std::string();
}

std::string loading_status(const std::filesystem::path& path) {
  return "Loading " + display_name(path);
}

std::string progress_status(const std::filesystem::path& path, std::uint64_t position, std::uint64_t count) {
  std::string text = display_name(path);
  text += "  (";
  // Positions count from 0: position 0 of 5 reads "(1/5)".
  text += std::to_string(position + 1);
  text += '/';
  text += std::to_string(count);
  text += ')';
  return text;
}

}  // namespace vistrel
