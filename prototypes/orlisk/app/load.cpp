#include "app/load.hpp"
#include <cerrno>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/resize.hpp>

namespace orlisk {
namespace {

struct FileDescriptor {
  int fd = -1;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> bytes;
  // A file larger than the memory that can be had is a failed read like any other.
  const auto grow = [&bytes](std::size_t size) {
    try {
      bytes.resize(size);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  const std::error_code no_memory(ENOMEM, std::system_category());
  // The size is only a hint: the file may change while it is read, so read until the end comes.
  const std::size_t capacity = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096;
  if (!grow(capacity)) return std::unexpected(no_memory);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size() && !grow(bytes.size() * 2)) return std::unexpected(no_memory);
    const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

void load_current(Viewer& v, FrameContext& context) {
  const auto path = vistrel::begin_load(v.state);
  if (!path) return;
  auto bytes = read_whole_file(*path);
  if (!bytes) {
    v.state.loading = false;
    v.state.status = "Failed to read: " + os_error_text(bytes.error());
    return;
  }
  auto decoded = vistrel::imaging::decode_rgba8(*bytes);
  // The encoded bytes are not needed past this point; let them go before the pixels are copied again.
  std::vector<std::uint8_t>().swap(*bytes);
  if (!decoded) {
    v.state.loading = false;
    v.state.status = "Decode failed: " + vistrel::imaging::to_string(decoded.error());
    return;
  }
  vistrel::imaging::Rgba8Image image = std::move(*decoded);
  vistrel::imaging::premultiply_srgb(image);
  // A picture the device cannot hold is shrunk to its largest side. Premultiplied first, so that the
  // filter does not bleed the colour of transparent pixels into their neighbours.
  const std::uint32_t max_side = context.textures.max_side;
  if (image.width > max_side || image.height > max_side) {
    image = vistrel::imaging::fit_within(image, max_side);
  }
  v.texture =
      register_texture(context.textures, kImageTextureName, image.width, image.height, image.pixels.bytes());
  vistrel::finish_load(v.state);
}

}  // namespace orlisk
