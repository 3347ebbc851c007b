#include <array>
#include <cstring>
#include <string>

#include "byte_reader.hpp"
#include "decoders/dib.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr auto kFormat = ImageFormat::Ico;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Entry {
  std::uint32_t width = 0;  // a stored 0 means 256
  std::uint32_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

bool is_png(std::span<const std::uint8_t> data) {
  return data.size() >= kPngSignature.size() && std::memcmp(data.data(), kPngSignature.data(), 8) == 0;
}

// The bits a pixel of an entry whose directory leaves the count at 0 (common for PNG entries), read from
// the entry itself: the PNG header's depth times its channels, or the DIB header's bit count.
std::uint32_t stored_bits(std::span<const std::uint8_t> bytes, const Entry& entry) {
  if (entry.offset > bytes.size() || entry.size > bytes.size() - entry.offset) return 0;
  const auto data = bytes.subspan(entry.offset, entry.size);
  if (is_png(data)) {
    if (data.size() < 26) return 0;
    const std::uint32_t depth = data[24];
    switch (data[25]) {  // colour type
      case 0:
      case 3:
        return depth;
      case 2:
        return depth * 3;
      case 4:
        return depth * 2;
      case 6:
        return depth * 4;
      default:
        return 0;
    }
  }
  ByteReader in(data, 14);
  const std::uint16_t bits = in.u16le();
  return in.truncated() ? 0 : bits;
}

}  // namespace

// The directory (reserved 0, type 1, the entry count) and its 16-byte entries (width, height, colour
// count, reserved, planes, bits a pixel, data size, data offset). The entry shown is the one with the
// most bits a pixel and, among those, the largest area; the first wins a tie.
DecodeResult decode_ico(std::span<const std::uint8_t> bytes, Target target) {
  ByteReader in(bytes);
  const std::uint16_t reserved = in.u16le();
  const std::uint16_t type = in.u16le();
  const std::uint16_t count = in.u16le();
  if (in.truncated()) return std::unexpected(end_of_data(kFormat));
  if (reserved != 0 || type != 1) {
    return std::unexpected(format_error(kFormat, "invalid image type " + std::to_string(type)));
  }
  if (count == 0) return std::unexpected(format_error(kFormat, "no images in the icon"));

  Entry best;
  std::uint64_t best_area = 0;
  bool have_best = false;
  for (std::uint16_t i = 0; i < count; ++i) {
    Entry entry;
    const std::uint8_t width = in.u8();
    const std::uint8_t height = in.u8();
    entry.width = width == 0 ? 256 : width;
    entry.height = height == 0 ? 256 : height;
    in.skip(4);  // colour count, reserved, planes
    entry.bits = in.u16le();
    entry.size = in.u32le();
    entry.offset = in.u32le();
    if (in.truncated()) return std::unexpected(end_of_data(kFormat));
    if (entry.bits == 0) entry.bits = stored_bits(bytes, entry);
    const std::uint64_t area = std::uint64_t{entry.width} * entry.height;
    if (!have_best || entry.bits > best.bits || (entry.bits == best.bits && area > best_area)) {
      best = entry;
      best_area = area;
      have_best = true;
    }
  }

  if (best.offset > bytes.size() || best.size > bytes.size() - best.offset) {
    return std::unexpected(end_of_data(kFormat));
  }
  const auto data = bytes.subspan(best.offset, best.size);
  if (is_png(data)) return decode_png(data, target);
  return decode_dib(data, std::nullopt, DibUse::Icon, target, kFormat);
}

}  // namespace vistrel::imaging::detail
