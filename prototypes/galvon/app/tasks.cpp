/*
 * Packs blocking work into jobs that capture only values, so the viewer is touched solely while a
 * load is being started, and outcomes travel back as messages.
 */
#include "tasks.hpp"
#include <utility>

#include <vistrel/folder_picker.hpp>
#include <vistrel/os_error.hpp>
#include <vistrel/read_whole_file.hpp>

namespace galvon {

Task dialog_task(FolderPicker pick) {
  if (!pick) pick = &vistrel::pick_folder;
  return {
      Job{.kind = JobKind::Dialog, .run = [pick]() -> Message { return FolderPicked{pick(kDialogTitle)}; }}};
}

Task read_task(std::filesystem::path path, std::uint64_t request) {
  return {Job{.kind = JobKind::Read, .run = [path = std::move(path), request]() -> Message {
                auto bytes = vistrel::read_whole_file(path);
                if (!bytes) return LoadFailed{vistrel::os_error_text(bytes.error()), request};
                return ImageLoaded{make_image_handle(std::move(*bytes)), request};
              }}};
}

Task load_current(Viewer& viewer) {
  auto path = vistrel::begin_load(viewer.state);
  if (!path) return {};
  // Raised before use: with `requested` at 4 the job carries 5, and update ends the loading state
  // only for an answer whose number still equals `requested`.
  return read_task(std::move(*path), ++viewer.requested);
}

}  // namespace galvon
