#include <algorithm>
#include <cstring>
#include <string>

#include "bit_fields.hpp"
#include "byte_reader.hpp"
#include "decoders/dib.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;

std::unexpected<ImageError> malformed(ImageFormat format, std::string detail) {
  return std::unexpected(format_error(format, std::move(detail)));
}

std::unexpected<ImageError> unsupported(ImageFormat format, std::string detail) {
  return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, format, std::move(detail)});
}

std::expected<void, ImageError> check_compression(const DibInfo& info, ImageFormat format) {
  const auto bits = info.bit_count;
  switch (info.compression) {
    case kBiRgb:
      return {};
    case kBiRle8:
      if (bits != 8) return malformed(format, "bit count " + std::to_string(bits) + " with RLE8 compression");
      return {};
    case kBiRle4:
      if (bits != 4) return malformed(format, "bit count " + std::to_string(bits) + " with RLE4 compression");
      return {};
    case kBiBitFields:
    case kBiAlphaBitFields:
      if (bits != 16 && bits != 32) {
        return malformed(format, "bit count " + std::to_string(bits) + " with bit field compression");
      }
      return {};
    case kBiJpeg:
      return unsupported(format, "JPEG compression");
    case kBiPng:
      return unsupported(format, "PNG compression");
    case 11:
    case 12:
    case 13:
      return unsupported(format, "CMYK compression");
    default:
      return malformed(format, "invalid compression " + std::to_string(info.compression));
  }
}

// The masks a pixel of 16 or 32 bits has when the header gives none.
void default_masks(DibInfo& info, DibUse use) {
  if (info.bit_count == 16) {
    info.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (info.bit_count == 32) {
    // The fourth byte of a plain 32-bit file is padding; icons keep their alpha there.
    info.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, use == DibUse::Icon ? 0xFF000000U : 0U};
  }
}

// What the info header gives besides the DibInfo fields: the stored size, the palette's entry size and
// how many entries it claims.
struct HeaderFields {
  std::int64_t width = 0;
  std::int64_t height = 0;  // as stored: negative for top-down
  std::size_t entry_size = 4;
  std::uint32_t colors_used = 0;
};

// Reads the info header of any of the sizes writers use, and the channel masks that follow a 40-byte
// one, leaving `in` where the palette starts.
std::expected<HeaderFields, ImageError> read_header(ByteReader& in, DibInfo& info, ImageFormat format) {
  const std::uint32_t header_size = in.u32le();
  if (in.truncated()) return std::unexpected(end_of_data(format));
  HeaderFields fields;
  if (header_size == 12) {  // the OS/2 core header
    fields.width = in.u16le();
    fields.height = in.u16le();
    in.skip(2);  // planes
    info.bit_count = in.u16le();
    fields.entry_size = 3;
  } else if (header_size == 16) {  // the short OS/2 2.x header: the core fields, 32 bits wide
    fields.width = in.i32le();
    fields.height = in.i32le();
    in.skip(2);  // planes
    info.bit_count = in.u16le();
  } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 64 ||
             header_size == 108 || header_size == 124) {
    fields.width = in.i32le();
    fields.height = in.i32le();
    in.skip(2);  // planes
    info.bit_count = in.u16le();
    info.compression = in.u32le();
    // The full OS/2 2.x header (64 bytes) starts like the Windows one but gives 3 and 4 other meanings.
    if (header_size == 64 && info.compression == 3) return unsupported(format, "Huffman 1D compression");
    if (header_size == 64 && info.compression == 4) return unsupported(format, "RLE24 compression");
    in.skip(12);  // image size, resolution
    fields.colors_used = in.u32le();
    in.skip(4);  // important colours
    if (header_size >= 52 && header_size != 64) {
      for (std::size_t i = 0; i < 3; ++i)
        info.masks[i] = in.u32le();
    }
    if (header_size >= 56 && header_size != 64) info.masks[3] = in.u32le();
  } else {
    return malformed(format, "invalid header size " + std::to_string(header_size));
  }
  in.seek(header_size);
  if (header_size == 40 && (info.compression == kBiBitFields || info.compression == kBiAlphaBitFields)) {
    const std::size_t count = info.compression == kBiAlphaBitFields ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i)
      info.masks[i] = in.u32le();
  }
  if (in.truncated()) return std::unexpected(end_of_data(format));
  return fields;
}

// A bit count this layer decodes; 0 only where the pixels are a JPEG or PNG of their own. 2 bits (from
// Windows CE) and 64 bits a pixel are valid but not read here.
std::expected<void, ImageError> check_bit_count(const DibInfo& info, ImageFormat format) {
  const auto bits = info.bit_count;
  if (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) return {};
  if (bits == 0) {
    if (info.compression == kBiJpeg || info.compression == kBiPng) return {};
    return malformed(format, "invalid bit count 0");
  }
  if (bits == 2 || bits == 64) return unsupported(format, std::to_string(bits) + " bits a pixel");
  return malformed(format, "invalid bit count " + std::to_string(bits));
}

// The picture's size and row order from the stored ones: an icon's height counts its mask rows too.
std::expected<void, ImageError> set_size(DibInfo& info, const HeaderFields& fields, DibUse use,
                                         ImageFormat format) {
  std::int64_t height = fields.height;
  if (fields.width <= 0) return malformed(format, "invalid width " + std::to_string(fields.width));
  if (height == 0 || height == INT32_MIN)
    return malformed(format, "invalid height " + std::to_string(height));
  info.top_down = height < 0;
  height = height < 0 ? -height : height;
  if (use == DibUse::Icon) height /= 2;
  if (height == 0) return malformed(format, "invalid icon height");
  if (info.top_down && (info.compression == kBiRle4 || info.compression == kBiRle8)) {
    return malformed(format, "top-down bitmap with RLE compression");
  }
  info.width = static_cast<std::uint32_t>(fields.width);
  info.height = static_cast<std::uint32_t>(height);
  return {};
}

// Up to 8 bits a pixel the palette is what the indices name; above that a colour table may still be
// present (for other devices) and only has to be stepped over. Leaves `in` after it.
std::expected<void, ImageError> read_palette(ByteReader& in, DibInfo& info, const HeaderFields& fields,
                                             std::optional<std::size_t> pixel_offset, ImageFormat format) {
  const auto bits = info.bit_count;
  if (bits <= 8) {
    const std::size_t full = std::size_t{1} << bits;
    if (fields.colors_used > full) {
      return malformed(format, "invalid palette size " + std::to_string(fields.colors_used));
    }
    info.palette_size = fields.colors_used == 0 ? full : fields.colors_used;
    // Writers that store fewer entries than the header implies point the pixels past the ones they
    // wrote; the rest stay black.
    std::size_t stored = info.palette_size;
    if (pixel_offset && *pixel_offset >= info.palette_at) {
      stored = std::min(stored, (*pixel_offset - info.palette_at) / fields.entry_size);
    }
    for (std::size_t i = 0; i < stored; ++i) {
      const auto entry = in.take(fields.entry_size);
      if (entry.empty()) return std::unexpected(end_of_data(format));
      info.palette[i] = {entry[2], entry[1], entry[0]};
    }
  } else if (fields.colors_used > 0) {
    in.skip(std::size_t{fields.colors_used} * fields.entry_size);
  }
  if (in.truncated()) return std::unexpected(end_of_data(format));
  return {};
}

}  // namespace

std::expected<DibInfo, ImageError> read_dib_info(std::span<const std::uint8_t> dib, DibUse use,
                                                 ImageFormat format,
                                                 std::optional<std::size_t> pixel_offset) {
  ByteReader in(dib);
  DibInfo info;
  const auto fields = read_header(in, info, format);
  if (!fields) return std::unexpected(fields.error());
  if (auto ok = check_bit_count(info, format); !ok) return std::unexpected(ok.error());
  if (auto ok = check_compression(info, format); !ok) return std::unexpected(ok.error());
  if (info.compression == kBiRgb) default_masks(info, use);
  if (auto ok = set_size(info, *fields, use, format); !ok) return std::unexpected(ok.error());
  info.palette_at = in.position();
  if (auto ok = read_palette(in, info, *fields, pixel_offset, format); !ok)
    return std::unexpected(ok.error());
  info.packed_pixels_at = in.position();
  return info;
}

}  // namespace vistrel::imaging::detail
