#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vistrel {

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
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace vistrel
