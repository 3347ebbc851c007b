#include <cstring>

#include "byte_reader.hpp"
#include "decoders/dib.hpp"

namespace vistrel::imaging::detail {

// The coding is pairs of bytes: a count and a value make a run; a zero count introduces an escape (end of
// line, end of bitmap, a move, or a literal run padded to an even length). Every step consumes at least
// two bytes and writes at most 255 pixels, so the work is bounded by the input; writes outside the
// picture are dropped, as a truncated run is no reason to refuse the file.
std::expected<void, ImageError> decode_dib_rle(const DibInfo& info, std::span<const std::uint8_t> data,
                                               std::uint8_t* out, std::size_t channels, ImageFormat format) {
  const bool four = info.compression == kBiRle4;
  ByteReader in(data);
  std::uint64_t x = 0;
  std::uint64_t y = 0;  // counted from the bottom row
  const auto put = [&](unsigned index) {
    if (x < info.width && y < info.height) {
      std::uint8_t* p = out + ((info.height - 1 - y) * info.width + x) * channels;
      std::memcpy(p, info.palette[index].data(), 3);
      if (channels == 4) p[3] = 255;
    }
    ++x;
  };
  while (y < info.height) {
    const std::uint8_t count = in.u8();
    const std::uint8_t value = in.u8();
    if (in.truncated()) return std::unexpected(end_of_data(format));
    if (count > 0) {
      for (unsigned i = 0; i < count && x < info.width; ++i) {
        put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return {};
      case 2:  // move right and up
        x += in.u8();
        y += in.u8();
        break;
      default: {  // literal run
        const std::size_t bytes = four ? (std::size_t{value} + 1) / 2 : value;
        const auto literal = in.take(bytes + bytes % 2);
        if (in.truncated()) return std::unexpected(end_of_data(format));
        for (unsigned i = 0; i < value && x < info.width; ++i) {
          put(four ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F) : literal[i]);
        }
        break;
      }
    }
    if (in.truncated()) return std::unexpected(end_of_data(format));
  }
  return {};
}

}  // namespace vistrel::imaging::detail
