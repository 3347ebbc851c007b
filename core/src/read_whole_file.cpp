#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vistrel/read_whole_file.hpp>
#include <vistrel/unique_fd.hpp>

namespace vistrel {
namespace {

std::unexpected<std::error_code> failure(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever if none comes.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return failure(errno);

  // The descriptor, not the name, says what was opened: the name may have been swapped since.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failure(errno);
  if (S_ISDIR(info.st_mode)) return failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return failure(EOPNOTSUPP);
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxImageFileBytes)
    return failure(EFBIG);
  // A regular file reads as it would have without the flag; some file systems (FUSE, mandatory locks)
  // would answer EAGAIN instead of waiting.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(errno);

  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return failure(ENOMEM);
  }
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ::ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (got == 0) break;  // the file has shrunk since fstat
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // A size of 0 need not mean an empty file (the kernel's own files report it); one read tells an
  // empty file from one whose reading fails, which must not pass for an empty picture file. Whatever
  // that read gives is past the size the file had, so it is not kept.
  if (info.st_size == 0) {
    std::uint8_t probe = 0;
    ::ssize_t got = 0;
    do {
      got = ::read(file.get(), &probe, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return failure(errno);
  }
  return bytes;
}

}  // namespace vistrel
