#pragma once

// The one walk over a PNG file's chunks, which the decoder and the EXIF search share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "byte_reader.hpp"

namespace vistrel::imaging::detail {

inline constexpr std::size_t kPngSignatureSize = 8;
inline constexpr std::size_t kPngChunkOverhead = 12;  // length, type, CRC
// The largest length a chunk may give; anything above is damage, whatever the file holds.
inline constexpr std::uint32_t kPngLargestChunk = 0x7FFFFFFF;

// The CRC a chunk stores: of its type and its data, which follow each other in the file.
std::uint32_t png_chunk_crc(std::span<const std::uint8_t> type_and_data) noexcept;

// One chunk as it stands in the file.
struct PngChunk {
  std::size_t offset = 0;  // of its length field, from the start of the file
  std::span<const std::uint8_t> type;
  std::span<const std::uint8_t> data;
  std::uint32_t crc = 0;  // as stored

  bool is(std::string_view name) const noexcept;
  // Critical chunks have an upper-case first letter; a decoder must understand them or refuse the file.
  bool critical() const noexcept { return (type[0] & 0x20U) == 0; }
  // Four ASCII letters, the only bytes a chunk type may hold.
  bool valid_type() const noexcept;
  // Whether the stored CRC is that of its type and data (computed on each call).
  bool crc_matches() const noexcept;
  // The chunk whole: length, type, data and CRC.
  std::span<const std::uint8_t> whole(std::span<const std::uint8_t> file) const noexcept {
    return file.subspan(offset, kPngChunkOverhead + data.size());
  }
};

// Reads chunks in order, each whole, without judging them: those after the signature of a file, or those
// from `position` on.
class PngChunkReader {
 public:
  explicit PngChunkReader(std::span<const std::uint8_t> png,
                          std::size_t position = kPngSignatureSize) noexcept
      : in_(png, std::min(png.size(), position)) {}

  // Reads the next chunk into `chunk`; false once the bytes are used up, or when what is left is not a
  // whole chunk (cut() tells) or gives a length above kPngLargestChunk (oversized() tells).
  bool next(PngChunk& chunk) noexcept;
  bool cut() const noexcept { return cut_; }
  bool oversized() const noexcept { return oversized_; }
  // Once cut: the bytes of the chunk that was cut, from its length field on.
  std::span<const std::uint8_t> rest() const noexcept { return rest_; }

 private:
  ByteReader in_;
  bool cut_ = false;
  bool oversized_ = false;
  std::span<const std::uint8_t> rest_;
};

}  // namespace vistrel::imaging::detail
