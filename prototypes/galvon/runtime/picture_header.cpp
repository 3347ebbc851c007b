#include "picture_header.hpp"
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace galvon {

namespace {

// Decoding a picture and scaling it for the window took 7 to 8 ms for 2 megapixels and 10 ms for 4 (PNG
// and JPEG, at best, on an idle machine); a picture's first decode also pays for fresh memory, and the
// machine may be busy: from 2 megapixels on, the decode can outlast a frame (16 ms at 60 Hz).
constexpr std::uint64_t kSlowPixels = 2'000'000;
// Where no header tells the size: at 2 MiB even an uncompressed picture holds most of that many pixels,
// a compressed one far more.
constexpr std::size_t kSlowBytes = std::size_t{2} << 20U;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool has(std::size_t offset, std::size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  bool starts_with(std::size_t offset, std::string_view text) const {
    if (!has(offset, text.size())) return false;
    return std::ranges::equal(text, bytes_.subspan(offset, text.size()),
                              [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
  }
  std::uint32_t byte(std::size_t offset) const { return bytes_[offset]; }
  // Callers check has() first.
  std::uint32_t be16(std::size_t at) const { return byte(at) << 8U | byte(at + 1); }
  std::uint32_t le16(std::size_t at) const { return byte(at) | byte(at + 1) << 8U; }
  std::uint32_t le24(std::size_t at) const { return le16(at) | byte(at + 2) << 16U; }
  std::uint32_t be32(std::size_t at) const { return be16(at) << 16U | be16(at + 2); }
  std::uint32_t le32(std::size_t at) const { return le16(at) | le16(at + 2) << 16U; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

std::optional<HeaderSize> sized(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return HeaderSize{width, height};
}

std::optional<HeaderSize> png_size(const Reader& r) {
  // The signature, then the IHDR chunk first: its length, its type, width and height.
  if (!r.has(0, 24) || !r.starts_with(12, "IHDR")) return std::nullopt;
  return sized(r.be32(16), r.be32(20));
}

bool is_jpeg_frame(std::uint32_t marker) {
  // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<HeaderSize> jpeg_size(const Reader& r) {
  std::size_t at = 2;  // past SOI
  while (r.has(at, 2)) {
    if (r.byte(at) != 0xFF) return std::nullopt;
    const std::uint32_t marker = r.byte(at + 1);
    if (marker == 0xFF) {  // a fill byte before the marker
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length follows
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;           // the end, or a scan: no frame
    if (!r.has(at, 2)) return std::nullopt;
    const std::size_t length = r.be16(at);
    if (length < 2) return std::nullopt;
    if (is_jpeg_frame(marker)) {
      // Length, precision, then the height and the width.
      if (length < 7 || !r.has(at, 7)) return std::nullopt;
      return sized(r.be16(at + 5), r.be16(at + 3));
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<HeaderSize> gif_size(const Reader& r) {
  if (!r.has(0, 10)) return std::nullopt;
  return sized(r.le16(6), r.le16(8));  // the logical screen
}

std::optional<HeaderSize> webp_size(const Reader& r) {
  if (r.starts_with(12, "VP8X")) {
    if (!r.has(24, 6)) return std::nullopt;
    return sized(r.le24(24) + 1, r.le24(27) + 1);  // the canvas, each side less one
  }
  if (r.starts_with(12, "VP8 ")) {
    // The frame tag, the start code, then 14-bit width and height.
    if (!r.has(20, 10) || r.byte(23) != 0x9D || r.byte(24) != 0x01 || r.byte(25) != 0x2A) return std::nullopt;
    return sized(r.le16(26) & 0x3FFFU, r.le16(28) & 0x3FFFU);
  }
  if (r.starts_with(12, "VP8L")) {
    if (!r.has(20, 5) || r.byte(20) != 0x2F) return std::nullopt;
    const std::uint32_t bits = r.le32(21);
    return sized((bits & 0x3FFFU) + 1, ((bits >> 14U) & 0x3FFFU) + 1);
  }
  return std::nullopt;
}

std::optional<HeaderSize> bmp_size(const Reader& r) {
  if (!r.has(14, 4)) return std::nullopt;
  const std::uint32_t header = r.le32(14);
  if (header == 12) {
    if (!r.has(18, 4)) return std::nullopt;
    return sized(r.le16(18), r.le16(20));
  }
  if (header < 40 || !r.has(18, 8)) return std::nullopt;
  const auto width = static_cast<std::int32_t>(r.le32(18));
  const auto height = static_cast<std::int32_t>(r.le32(22));  // negative: stored top down
  if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  return sized(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::abs(height)));
}

std::optional<HeaderSize> tiff_size(const Reader& r) {
  // The byte order, 42, and where the first directory is (often past the pixels, at the end): its count
  // of entries, then 12 bytes each: the tag, the type, the count, and the value where it fits in 4 bytes,
  // as the width (256) and the height (257) always do.
  const bool big = r.starts_with(0, "MM");
  const auto u16 = [&](std::size_t at) { return big ? r.be16(at) : r.le16(at); };
  const auto u32 = [&](std::size_t at) { return big ? r.be32(at) : r.le32(at); };
  if (!r.has(0, 8) || u16(2) != 42) return std::nullopt;
  const std::size_t directory = u32(4);
  if (!r.has(directory, 2)) return std::nullopt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  for (std::uint32_t i = 0, entries = u16(directory); i < entries; ++i) {
    const std::size_t at = directory + 2 + std::size_t{i} * 12;
    if (!r.has(at, 12)) return std::nullopt;
    const std::uint32_t tag = u16(at);
    if (tag != 256 && tag != 257) continue;
    const std::uint32_t type = u16(at + 2);
    if (type != 3 && type != 4) return std::nullopt;  // SHORT or LONG
    (tag == 256 ? width : height) = type == 3 ? u16(at + 8) : u32(at + 8);
  }
  return sized(width, height);
}

}  // namespace

std::optional<HeaderSize> header_size(std::span<const std::uint8_t> bytes) {
  const Reader r(bytes);
  if (r.starts_with(0, "\x89PNG\r\n\x1A\n")) return png_size(r);
  if (r.starts_with(0, "\xFF\xD8\xFF")) return jpeg_size(r);
  if (r.starts_with(0, "GIF89a") || r.starts_with(0, "GIF87a")) return gif_size(r);
  if (r.starts_with(0, "RIFF") && r.starts_with(8, "WEBP")) return webp_size(r);
  if (r.starts_with(0, "BM")) return bmp_size(r);
  if (r.starts_with(0, "II") || r.starts_with(0, "MM")) return tiff_size(r);
  if (r.starts_with(0, "qoif") && r.has(4, 8)) return sized(r.be32(4), r.be32(8));
  if (r.starts_with(0, "farbfeld") && r.has(8, 8)) return sized(r.be32(8), r.be32(12));
  return std::nullopt;
}

bool decodes_slowly(std::span<const std::uint8_t> bytes) {
  if (const auto size = header_size(bytes))
    return static_cast<std::uint64_t>(size->width) * size->height > kSlowPixels;
  return bytes.size() > kSlowBytes;
}

}  // namespace galvon
