#include <array>
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vistrel/picker/dialog_program.hpp>
#include <vistrel/unique_fd.hpp>

namespace vistrel::picker {
namespace {

struct Pipe {
  UniqueFd read_end, write_end;
};

std::optional<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// Adds `n` bytes of standard output to `into` (nothing for standard error, `into` null), up to the cap.
// Never throws: the waiter thread must be joined on every path.
void keep(DialogRun* into, const char* data, std::size_t n) noexcept {
  if (into == nullptr || !into->output_complete) return;
  if (into->output.size() + n > kMaxDialogOutput) {
    into->output_complete = false;
    return;
  }
  try {
    into->output.append(data, n);
  } catch (...) {
    into->output_complete = false;
  }
}

// Reads what `fd` holds now. Gives false at end of file or on a hard error, true otherwise (also when a
// non-blocking read found nothing).
bool read_some(int fd, DialogRun* into) noexcept {
  std::array<char, 16384> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  keep(into, buffer.data(), static_cast<std::size_t>(got));
  return true;
}

// Everything still buffered in `fd`, without waiting for more.
void drain_now(int fd, DialogRun* into) noexcept {
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return;
  for (;;) {
    std::array<char, 16384> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    keep(into, buffer.data(), static_cast<std::size_t>(got));
  }
}

int wait_for_exit(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Someone else reaped it (a process-wide SIGCHLD handler): its status is lost.
    if (errno != EINTR) return -1;
  }
  return status;
}

// Collects standard output and drains standard error until both are closed or, when `exited` is open,
// until it reports the child's exit; after an exit, whatever is still buffered is read and nothing more
// is waited for, so that a grandchild holding the pipes cannot keep the caller waiting.
void collect_output(const UniqueFd& out, const UniqueFd& err, const UniqueFd& exited,
                    DialogRun& run) noexcept {
  std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                            pollfd{exited.get(), POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0 && !read_some(fds[0].fd, &run)) fds[0].fd = -1;
    if (fds[1].revents != 0 && !read_some(fds[1].fd, nullptr)) fds[1].fd = -1;
    if (fds[2].revents != 0) {
      if (fds[0].fd >= 0) drain_now(fds[0].fd, &run);
      if (fds[1].fd >= 0) drain_now(fds[1].fd, nullptr);
      return;
    }
  }
}

}  // namespace

std::optional<DialogRun> run_dialog_program(std::span<const std::string> argv) {
  if (argv.empty()) return std::nullopt;
  std::optional<Pipe> out = make_pipe();
  std::optional<Pipe> err = make_pipe();
  std::optional<Pipe> exited = make_pipe();
  if (!out || !err || !exited) return std::nullopt;

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::nullopt;
  // Every descriptor of ours is close-on-exec, but other parts of the process may have opened some
  // without it: closing everything from 3 up keeps them all out of the child.
  if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), STDOUT_FILENO) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), STDERR_FILENO) != 0 ||
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0)
    return std::nullopt;
  // The calling thread may block signals and the program may ignore some (SIGPIPE, typically); the
  // dialog should start as from a shell.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
      ::posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
      ::posix_spawnattr_setsigdefault(attributes.get(), &all) != 0)
    return std::nullopt;

  std::vector<std::string> args(argv.begin(), argv.end());
  std::vector<char*> arg_pointers;
  arg_pointers.reserve(args.size() + 1);
  for (std::string& a : args)
    arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);

  pid_t pid = -1;
  if (::posix_spawnp(&pid, arg_pointers[0], actions.get(), attributes.get(), arg_pointers.data(), environ) !=
      0)
    return std::nullopt;
  out->write_end.reset();
  err->write_end.reset();

  DialogRun run;
  int status = -1;
  std::thread waiter;
  try {
    // The waiter reports the exit by closing its end of `exited`.
    waiter = std::thread([pid, &status, notify = std::move(exited->write_end)]() mutable {
      status = wait_for_exit(pid);
      notify.reset();
    });
  } catch (...) {
    // No thread to be had: read until both pipes close, then wait here.
    exited->read_end.reset();
    collect_output(out->read_end, err->read_end, exited->read_end, run);
    status = wait_for_exit(pid);
  }
  if (waiter.joinable()) {
    collect_output(out->read_end, err->read_end, exited->read_end, run);
    waiter.join();
  }

  if (status >= 0 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace vistrel::picker
