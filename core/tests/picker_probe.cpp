// Calls pick_folder once, as the programs do, and writes the folder's bytes to the file named by the first
// argument; the file is left absent when the picker gave nothing. It opens a descriptor without
// close-on-exec first, as a careless library of the host program might, so that tests can see whether
// the dialog program inherits it, and it blocks SIGUSR1 and ignores SIGPIPE, as GUI programs often do. The
// picker itself must leave standard output and error untouched.
#include <csignal>
#include <cstdio>
#include <fstream>

#include <fcntl.h>

#include <vistrel/folder_picker.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int stray = ::open("/dev/null", O_RDONLY);  // NOLINT(android-cloexec-open): left open on purpose
  if (stray < 0) return 3;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  if (::pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0) return 4;
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 5;
  const std::optional<std::filesystem::path> folder = vistrel::pick_folder("Pick a folder of images");
  if (folder) std::ofstream(argv[1], std::ios::binary) << folder->native();
  return 0;
}
