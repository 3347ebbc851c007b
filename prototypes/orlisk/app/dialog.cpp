#include "app/dialog.hpp"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <vistrel/folder_picker.hpp>
#include <vistrel/os_error.hpp>
#include <vistrel/scan.hpp>

#include "app/load.hpp"

namespace orlisk {
namespace {

using FolderResult = std::optional<std::filesystem::path>;

constexpr std::chrono::milliseconds kDialogRepaint{50};

[[noreturn]] void spawn_failed(const std::system_error& error) {
  const std::string message = "failed to spawn thread: " + vistrel::os_error_text(error.code()) + "\n";
  static_cast<void>(std::fputs(message.c_str(), stderr));  // nothing better to do if even this fails
  std::abort();
}

}  // namespace

FolderResult pick_folder_blocking() {
  return vistrel::pick_folder(kDialogTitle);
}

void open_folder_dialog(Viewer& v) {
  open_folder_dialog_with(v, &pick_folder_blocking);
}

void open_folder_dialog_with(Viewer& v, std::function<FolderResult()> body) {
  std::packaged_task<FolderResult()> task(std::move(body));
  // Taken before the task is moved into the thread, since a moved-from task has no shared state
  // left to give a future for.
  std::future<FolderResult> result = task.get_future();
  std::thread thread;
  try {
    thread = std::thread(std::move(task));
  } catch (const std::system_error& error) {
    spawn_failed(error);
  }
  // Assigning detaches the previous worker.
  v.dialog = DialogWorker(std::move(thread), std::move(result));
  vistrel::begin_folder_dialog(v.state);
}

void poll_folder_dialog(Viewer& v, FrameContext& context) {
  if (!v.dialog) return;
  DialogWorker worker = std::move(*v.dialog);
  v.dialog.reset();
  if (worker.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    v.dialog = std::move(worker);
    request_repaint_after(context, kDialogRepaint);
    return;
  }
  // The body has returned; what is left of the thread ends at once.
  worker.thread.join();
  FolderResult folder;
  try {
    folder = worker.result.get();
  } catch (...) {  // NOLINT(bugprone-empty-catch): an abnormal end counts as no folder
  }
  // No dialog is open any more: the status must not go on saying one is opening.
  if (!folder) {
    vistrel::cancel_folder_dialog(v.state);
    return;
  }
  if (vistrel::apply_scan(v.state, vistrel::scan_image_folder(*folder))) load_current(v, context);
}

}  // namespace orlisk
