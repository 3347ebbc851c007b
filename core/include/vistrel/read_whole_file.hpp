#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <ranges>
#include <span>
#include <system_error>
#include <type_traits>

#include <vistrel/file_blocks.hpp>

namespace vistrel {

class FileBytes;

// Bytes in one piece held by something other than FileBytes: a vector, an array, a span.
template <typename Bytes>
concept ForeignBytes =
    std::ranges::contiguous_range<Bytes> && std::same_as<std::ranges::range_value_t<Bytes>, std::uint8_t> &&
    !std::same_as<std::remove_cvref_t<Bytes>, FileBytes>;

// The content of a file as read_whole_file gives it. Its bytes are written only by the read, never
// cleared first, and its block can be handed to the next read, which then writes into memory that is
// already there instead of fresh pages. The block comes from the source of file_blocks.hpp. Move-only;
// a contiguous range of const bytes.
class FileBytes {
 public:
  FileBytes() = default;
  // A copy of `bytes`, for bytes that did not come from a file (tests, callers' own buffers).
  FileBytes(std::initializer_list<std::uint8_t> bytes) : FileBytes(std::span(bytes.begin(), bytes.size())) {}
  template <ForeignBytes Bytes>
  FileBytes(const Bytes& bytes)  // NOLINT(google-explicit-constructor): a byte vector passes for one
      : FileBytes(std::span<const std::uint8_t>(std::ranges::data(bytes), std::ranges::size(bytes))) {}
  explicit FileBytes(std::span<const std::uint8_t> bytes);
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  const std::uint8_t* data() const noexcept { return block_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint8_t* begin() const noexcept { return block_; }
  const std::uint8_t* end() const noexcept { return block_ + size_; }
  // How many bytes the block holds: a read of a file up to this size needs no new memory.
  std::size_t capacity() const noexcept { return capacity_; }

  // Makes room for `size` bytes, keeping the block when it holds them (its content is then whatever
  // was there) and taking a new one when it does not: with a little room to spare for the next file of
  // a series when `spare_room`, else of exactly `size` bytes. The size is `size` on success; false, and
  // an empty content with the old block kept, when no memory can be had.
  bool resize_for_overwrite(std::size_t size, bool spare_room = true);
  // Sets a size no larger than the present one, keeping the block and the bytes before it.
  void shrink_to(std::size_t size) noexcept;
  // The block, for writing the bytes that resize_for_overwrite made room for.
  std::uint8_t* writable_data() noexcept { return block_; }

 private:
  void release() noexcept;

  std::uint8_t* block_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  void (*give_)(std::uint8_t*, std::size_t) noexcept = nullptr;  // where the block goes back to
};

// The largest file read_whole_file takes: four times the 512 MiB that one decoded picture may take, and
// a mebibyte for headers and comments. No picture within that budget needs more: the densest encoding
// is a plain-text PNM of 8-bit samples, up to three digits and a separator ("255 ") for each decoded
// byte; every other format stores a byte of pixels in a byte or less, plus bounded metadata. (Frames
// and pages after the first one shown count too: a longer animation or a larger many-page file is
// refused with the rest.)
inline constexpr std::uint64_t kMaxImageFileBytes = (std::uint64_t{4} << 29) + (std::uint64_t{1} << 20);

// Reads the whole content of the regular file at `path` in one blocking pass, never more than the size
// the opened file had when it was opened (a file that grows meanwhile is read up to that size; one that
// shrinks, up to its new end). Opening never waits: a FIFO swapped in for the file fails at once.
// Fails with the operating system's error:
//   - the error of open, fstat or read (ENOENT, EACCES, EIO, ...), also for a file that reports a size
//     of 0 and whose read fails;
//   - EISDIR for a folder, EOPNOTSUPP for any other file that is not a regular file (a FIFO, a device,
//     a link to /dev/zero);
//   - EFBIG for a file larger than kMaxImageFileBytes, before anything is allocated;
//   - ENOMEM when memory for the content cannot be had.
std::expected<FileBytes, std::error_code> read_whole_file(const std::filesystem::path& path);

// read_whole_file into `into`, whose block is reused when it holds the file (a viewer stepping through
// one camera's photos reads each into the memory of the one before) and replaced by a larger one
// otherwise. On failure `into` is empty and keeps its block.
std::expected<void, std::error_code> read_whole_file(const std::filesystem::path& path, FileBytes& into);

}  // namespace vistrel
