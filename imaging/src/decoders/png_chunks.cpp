/*
 * Copies a PNG in two passes of the same chunk walk: the first adds up the sizes of the runs to
 * keep, the second copies those runs back to back into a buffer of that total. Both passes must
 * pick the same runs, since the copy has no bounds check of its own.
 */
#include <algorithm>
#include <cstring>

#include "png_chunks.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Calls `keep(offset, size)` for each run of bytes the copy holds, in order.
template <typename Keep>
void walk(std::span<const std::uint8_t> png, Keep&& keep) {
  const std::size_t head = std::min(png.size(), kSignatureSize);
  keep(0, head);
  std::size_t at = head;
  while (at < png.size()) {
    const std::size_t left = png.size() - at;
    // The test for 12 bytes comes first so that the subtraction cannot wrap. Comparing the length
    // with what is left, rather than adding 12 to it, keeps a length near 2^32 from overflowing
    // where std::size_t is 32 bits.
    if (left < kChunkOverhead || read_be32(png.data() + at) > left - kChunkOverhead) {
      keep(at, left);
      return;
    }
    const std::size_t size = kChunkOverhead + read_be32(png.data() + at);
    const std::uint8_t* type = png.data() + at + 4;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical || std::memcmp(type, "tRNS", 4) == 0) keep(at, size);
    if (std::memcmp(type, "IEND", 4) == 0) return;
    at += size;
  }
}

}  // namespace

PixelBuffer png_picture_chunks(std::span<const std::uint8_t> png) {
  std::size_t total = 0;
  walk(png, [&](std::size_t, std::size_t size) { total += size; });
  PixelBuffer copy(total);
  if (copy.data() == nullptr) return copy;
  std::size_t written = 0;
  walk(png, [&](std::size_t offset, std::size_t size) {
    std::memcpy(copy.data() + written, png.data() + offset, size);
    written += size;
  });
  return copy;
}

}  // namespace vistrel::imaging::detail
