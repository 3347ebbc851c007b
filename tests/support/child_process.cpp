/*
 * Runs a function in a forked child and brings its text back through a pipe, so that dropped
 * privileges or a memory cap end with the child. The exit status tells the parent whether the text
 * is complete or which step failed.
 */
#include "tests/support/child_process.hpp"
#include <array>
#include <cstdio>
#include <exception>
#include <fstream>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistrel::testing {
namespace {

constexpr gid_t kNobody = 65534;

// Exit statuses of a child that gave no text; anything else is an exit of the body's own.
constexpr int kBodyThrew = 120;
constexpr int kNotNobody = 121;
constexpr int kNoCap = 122;
constexpr int kNotWritten = 123;

// The first field of statm is the total virtual size in pages, the same quantity that RLIMIT_AS
// limits.
std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  // A pipe may take only part of the text in one write, so the loop goes on from the first
  // unwritten byte.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Each path leaves through _exit, which skips the exit handlers and stdio buffers inherited from
// the parent; an exception must not unwind into the parent's code either.
[[noreturn]] void run_child(const std::function<std::string()>& body, const ChildOptions& options, int out) {
  if (options.as_nobody && !become_nobody()) ::_exit(kNotNobody);
  if (options.address_space_headroom && !cap_address_space(*options.address_space_headroom)) ::_exit(kNoCap);
  std::string text;
  try {
    text = body();
  } catch (...) {
    ::_exit(kBodyThrew);
  }
  ::_exit(write_all(out, text) ? 0 : kNotWritten);
}

std::string why_no_text(int status) {
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case kBodyThrew:
      return "the body threw";
    case kNotNobody:
      return "the child could not become nobody";
    case kNoCap:
      return "the child could not cap its address space";
    case kNotWritten:
      return "the child could not hand back its text";
    default:
      return "the child exited with status " + std::to_string(WEXITSTATUS(status));
  }
}

}  // namespace

bool cap_address_space(std::uint64_t headroom) {
  if (!kAddressSpaceCapApplies) return true;
  const std::uint64_t limit = address_space_in_use() + headroom;
  // The hard limit is lowered too, so an unprivileged process cannot raise it again. With 100 MiB
  // in use and 64 MiB of headroom, both become 164 MiB.
  const rlimit cap{limit, limit};
  return ::setrlimit(RLIMIT_AS, &cap) == 0;
}

bool become_nobody() {
  if (::geteuid() != 0) return true;
  // The user goes last: after setuid the process has no right left to change its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

std::expected<std::string, std::string> run_in_child(const std::function<std::string()>& body,
                                                     const ChildOptions& options) {
  std::array<int, 2> fds{};
  if (::pipe(fds.data()) != 0) return std::unexpected("pipe failed");
  // Buffered output would otherwise be written twice, once by each process.
  static_cast<void>(std::fflush(nullptr));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected("fork failed");
  }
  if (child == 0) {
    ::close(fds[0]);
    run_child(body, options, fds[1]);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now; while it stayed open, read would never report the end
  // of the text.
  std::string text;
  std::array<char, 4096> chunk{};
  for (ssize_t n = 0; (n = ::read(fds[0], chunk.data(), chunk.size())) > 0;)
    text.append(chunk.data(), static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting comes after reading, since a child with more text than the pipe holds would block in
  // write and never exit.
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return std::unexpected("waitpid failed");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
  return std::unexpected(why_no_text(status));
}

}  // namespace vistrel::testing
