#include "tasks.hpp"
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vistrel/folder_picker.hpp>

namespace galvon {

namespace {

// Closes the descriptor on every path out of read_file.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int value) : fd(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::size_t kMinimumChunk = std::size_t{64} * 1024;

}  // namespace

std::string os_error_text(int error) {
  // libstdc++ words system_category through strerror_r: the C library's text for the current locale.
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) return std::unexpected(os_error_text(errno));

  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(os_error_text(errno));

  // The size is only a hint: the file may grow or shrink while it is read, and some files report 0.
  std::vector<std::uint8_t> bytes;
  std::size_t filled = 0;
  try {
    // One byte more than the size, so that the end of the file shows without growing the buffer.
    bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : kMinimumChunk);
  } catch (const std::bad_alloc&) {
    return std::unexpected(os_error_text(ENOMEM));
  }
  for (;;) {
    if (filled == bytes.size()) {
      try {
        bytes.resize(bytes.size() * 2);
      } catch (const std::bad_alloc&) {
        return std::unexpected(os_error_text(ENOMEM));
      }
    }
    const ::ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

Task dialog_task(FolderPicker pick) {
  if (!pick) pick = &vistrel::pick_folder;
  return {
      Job{.kind = JobKind::Dialog, .run = [pick]() -> Message { return FolderPicked{pick(kDialogTitle)}; }}};
}

Task read_task(std::filesystem::path path) {
  return {Job{.kind = JobKind::Read, .run = [path = std::move(path)]() -> Message {
                auto bytes = read_file(path);
                if (!bytes) return LoadFailed{std::move(bytes.error())};
                return ImageLoaded{make_image_handle(std::move(*bytes))};
              }}};
}

Task load_current(Viewer& viewer) {
  auto path = vistrel::begin_load(viewer.state);
  if (!path) return {};
  return read_task(std::move(*path));
}

}  // namespace galvon
