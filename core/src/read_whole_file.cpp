#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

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

// A new block has room for an eighth more, in whole 64 KiB, so that the next photo of a series, a
// little larger than this one, still fits.
std::size_t with_room(std::size_t size) {
  constexpr std::size_t kGrain = std::size_t{64} << 10;
  const std::size_t room = size + size / 8;
  if (room < size || room > SIZE_MAX - kGrain) return size;
  return (room + kGrain - 1) / kGrain * kGrain;
}

}  // namespace

BlockSource heap_blocks() noexcept {
  return {[](std::size_t size, std::size_t& capacity) noexcept -> std::uint8_t* {
            // Uninitialised, as make_unique_for_overwrite leaves it: the read writes every byte kept.
            auto* block = new (std::nothrow) std::uint8_t[size];
            capacity = block == nullptr ? 0 : size;
            return block;
          },
          [](std::uint8_t* block, std::size_t /*capacity*/) noexcept { delete[] block; }};
}

namespace {

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set once, as the program starts
BlockSource file_blocks = heap_blocks();

}  // namespace

void take_file_blocks_from(BlockSource source) noexcept {
  file_blocks = source;
}

FileBytes::FileBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (!resize_for_overwrite(bytes.size(), false) || block_ == nullptr) throw std::bad_alloc();
  std::memcpy(block_, bytes.data(), bytes.size());
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      give_(std::exchange(other.give_, nullptr)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    block_ = std::exchange(other.block_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    give_ = std::exchange(other.give_, nullptr);
  }
  return *this;
}

FileBytes::~FileBytes() {
  release();
}

void FileBytes::release() noexcept {
  if (block_ != nullptr) give_(block_, capacity_);
  block_ = nullptr;
  size_ = capacity_ = 0;
  give_ = nullptr;
}

bool FileBytes::resize_for_overwrite(std::size_t size, bool spare_room) {
  if (size > capacity_) {
    size_ = 0;
    const BlockSource source = file_blocks;
    std::size_t capacity = 0;
    std::uint8_t* block = source.take(spare_room ? with_room(size) : size, capacity);
    if (block == nullptr) return false;
    release();
    block_ = block;
    capacity_ = capacity;
    give_ = source.give;
  }
  size_ = size;
  return true;
}

void FileBytes::shrink_to(std::size_t size) noexcept {
  size_ = std::min(size, size_);
}

namespace {

// read_whole_file into `into`; a new block has room to spare when `spare_room`.
std::expected<void, std::error_code> read_into(const std::filesystem::path& path, FileBytes& into,
                                               bool spare_room) {
  into.shrink_to(0);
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

  // The block is only ever written by the read: nothing clears it first.
  const auto size = static_cast<std::size_t>(info.st_size);
  if (!into.resize_for_overwrite(size, spare_room)) return failure(ENOMEM);
  std::size_t filled = 0;
  while (filled < size) {
    const ::ssize_t got = ::read(file.get(), into.writable_data() + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      into.shrink_to(0);
      return failure(error);
    }
    if (got == 0) break;  // the file has shrunk since fstat
    filled += static_cast<std::size_t>(got);
  }
  into.shrink_to(filled);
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
  return {};
}

}  // namespace

// A block of its own is exact: nothing reads into it again, and the room of memory that the heap hands
// back already written would count as resident for nothing.
std::expected<FileBytes, std::error_code> read_whole_file(const std::filesystem::path& path) {
  FileBytes bytes;
  if (auto read = read_into(path, bytes, false); !read) return std::unexpected(read.error());
  return bytes;
}

std::expected<void, std::error_code> read_whole_file(const std::filesystem::path& path, FileBytes& into) {
  return read_into(path, into, true);
}

}  // namespace vistrel
