#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "image_handle.hpp"
#include "raw_event.hpp"

namespace galvon {

// The folder dialog closed: the folder it gave, or nothing when it gave none.
struct FolderPicked {
  std::optional<std::filesystem::path> folder;
};

// Step through the image list: +1 next, -1 previous.
struct Navigate {
  std::int32_t step = 0;
};

// A read finished: the file's bytes, undecoded, and the number of the read request it answers (0 for
// an image that no request asked for).
struct ImageLoaded {
  SharedImage image;
  std::uint64_t request = 0;
};

// An input or window event that no widget captured.
struct WindowEvent {
  RawEvent event;
};

// Open the folder dialog.
struct OpenFolder {};

// A read failed: the error's text, as in "No such file or directory (os error 2)", and the number of
// the read request it answers.
struct LoadFailed {
  std::string error;
  std::uint64_t request = 0;
};

// The runtime could not decode the bytes of the image handle with id `image`: the imaging layer's text,
// as in "The image format could not be determined".
struct DecodeFailed {
  std::uint64_t image = 0;
  std::string error;
};

// Every message that update handles. The order of the variants is part of the program's shape.
using Message =
    std::variant<FolderPicked, Navigate, ImageLoaded, WindowEvent, OpenFolder, LoadFailed, DecodeFailed>;

// Which kind of work a job is. Dialog jobs block for as long as the user keeps the dialog open, so the
// runtime never lets them occupy a thread that reads need.
enum class JobKind { Dialog, Read };

// Work that runs off the UI thread and yields exactly one Message, which the runtime hands back to
// update on the UI thread. The closure owns copies of everything it uses.
struct Job {
  JobKind kind = JobKind::Read;
  std::move_only_function<Message()> run;
};

// The runtime's exit request: the program ends with status 0.
struct Exit {};

// What update asks of the runtime after a message: nothing, a job, or the end of the program.
struct Task {
  std::variant<std::monostate, Job, Exit> action;

  bool is_none() const { return std::holds_alternative<std::monostate>(action); }
  bool is_exit() const { return std::holds_alternative<Exit>(action); }
  const Job* job() const { return std::get_if<Job>(&action); }
  Job* job() { return std::get_if<Job>(&action); }
};

}  // namespace galvon
