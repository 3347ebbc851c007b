#include "children.hpp"
#include <array>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace galvon {

namespace {

// The parent's id from /proc/PID/stat: the second field after the parenthesised name (the state comes
// first). -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::array<char, 1024> buffer{};
  const ::ssize_t got = ::read(fd, buffer.data(), buffer.size() - 1);
  ::close(fd);
  if (got <= 0) return -1;
  const std::string_view stat(buffer.data(), static_cast<std::size_t>(got));
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 4 >= stat.size()) return -1;
  // ") S 1234 ..." : skip the blank, the state and the blank after it.
  const std::string_view rest = stat.substr(name_end + 4);
  pid_t parent = -1;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  return error == std::errc() ? parent : -1;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void end_child_processes() {
  const pid_t self = ::getpid();
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return;
  // This stream is read by this thread alone, which is all that readdir needs.
  while (const dirent* entry = ::readdir(proc.get())) {  // NOLINT(concurrency-mt-unsafe)
    char* end = nullptr;
    const long value = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || value <= 0) continue;
    const auto pid = static_cast<pid_t>(value);
    if (parent_of(pid) != self) continue;
    const auto pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    // With the pidfd held the id cannot pass to another process; a child stays ours until it is reaped.
    if (parent_of(pid) == self) ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    ::close(pidfd);
  }
}

}  // namespace galvon
