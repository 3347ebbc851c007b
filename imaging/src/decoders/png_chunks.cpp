/*
 * Splits PNG bytes into chunks, judging only their lengths on the way; type letters and CRC are
 * tested when a caller asks. Once a chunk is cut or oversized, the reader stays stopped.
 */
#include "decoders/png_chunks.hpp"
#include <algorithm>

#include <libdeflate.h>

namespace vistrel::imaging::detail {

bool PngChunk::is(std::string_view name) const noexcept {
  return name.size() == 4 && std::equal(type.begin(), type.end(), name.begin());
}

bool PngChunk::valid_type() const noexcept {
  return std::all_of(type.begin(), type.end(), [](std::uint8_t c) {
    const auto upper = static_cast<std::uint8_t>(c & 0xDFU);  // the case bit cleared
    return upper >= 'A' && upper <= 'Z';
  });
}

std::uint32_t png_chunk_crc(std::span<const std::uint8_t> type_and_data) noexcept {
  return libdeflate_crc32(0, type_and_data.data(), type_and_data.size());
}

bool PngChunk::crc_matches() const noexcept {
  // Reads past the end of `type` into `data`, so both must still view adjacent bytes.
  return png_chunk_crc({type.data(), type.size() + data.size()}) == crc;
}

bool PngChunkReader::next(PngChunk& chunk) noexcept {
  if (cut_ || oversized_ || in_.remaining() == 0) return false;
  const auto start = in_.rest();
  chunk.offset = in_.position();
  const std::uint32_t length = in_.u32be();
  if (!in_.truncated() && length > kPngLargestChunk) {
    oversized_ = true;
    return false;
  }
  // The 8 bytes of type and CRC are checked first, so the subtraction cannot wrap: with 20 bytes
  // left, a length up to 12 fits.
  if (in_.remaining() < kPngChunkOverhead - 4 || length > in_.remaining() - (kPngChunkOverhead - 4)) {
    cut_ = true;
    rest_ = start;
    return false;
  }
  chunk.type = in_.take(4);
  chunk.data = in_.take(length);
  chunk.crc = in_.u32be();
  return true;
}

}  // namespace vistrel::imaging::detail
