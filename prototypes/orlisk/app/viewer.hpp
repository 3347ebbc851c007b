#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <vistrel/read_whole_file.hpp>
#include <vistrel/viewer_state.hpp>

#include "shell/textures.hpp"

namespace orlisk {

// A running folder-dialog worker: its thread and the slot its result arrives in. Letting go of one
// (replaced by a newer worker, or the program ending) detaches the thread, which runs on until its dialog
// closes; nothing ever waits for it.
struct DialogWorker {
  DialogWorker() = default;
  DialogWorker(std::thread t, std::future<std::optional<std::filesystem::path>> r)
      : thread(std::move(t)), result(std::move(r)) {}
  DialogWorker(DialogWorker&&) noexcept = default;
  DialogWorker& operator=(DialogWorker&& other) noexcept {
    if (this != &other) {
      detach();
      thread = std::move(other.thread);
      result = std::move(other.result);
    }
    return *this;
  }
  DialogWorker(const DialogWorker&) = delete;
  DialogWorker& operator=(const DialogWorker&) = delete;
  ~DialogWorker() { detach(); }

  void detach() {
    if (thread.joinable()) thread.detach();
  }

  std::thread thread;
  std::future<std::optional<std::filesystem::path>> result;
};

// The program's whole state: the shared viewer fields, the texture of the image on display (none until
// the first successful load), the folder-dialog worker started last, and the block the last file was
// read into, kept for the next read.
struct Viewer {
  vistrel::ViewerState state;  // status starts out empty
  std::optional<TextureHandle> texture;
  std::optional<DialogWorker> dialog;
  vistrel::FileBytes file;
};

}  // namespace orlisk
