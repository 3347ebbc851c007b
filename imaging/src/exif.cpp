#include <cstring>
#include <string_view>

#include <vistrel/imaging/format.hpp>
#include <vistrel/imaging/orientation.hpp>

#include "byte_reader.hpp"
#include "decoders/png_chunks.hpp"

// A small reader of its own rather than libexif: one tag of IFD0 is all that is needed, and a few
// bounds-checked reads over the block are easier to trust with hostile files than a general parser.

namespace vistrel::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;
using detail::ByteReader;

constexpr std::uint16_t kOrientationTag = 274;

bool starts_with(Bytes bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Some writers keep the JPEG-style "Exif\0\0" header in front of the TIFF block in PNG and WebP too.
Bytes without_exif_header(Bytes block) {
  using namespace std::string_view_literals;
  return starts_with(block, "Exif\0\0"sv) ? block.subspan(6) : block;
}

// The TIFF block of the first APP1 segment that holds EXIF; markers are walked up to the first scan.
std::optional<Bytes> jpeg_exif(Bytes bytes) {
  using namespace std::string_view_literals;
  ByteReader in(bytes, 2);  // after SOI
  while (in.remaining() >= 4) {
    if (in.u8() != 0xFF) return std::nullopt;
    const std::uint8_t marker = in.peek();
    if (marker == 0xFF) continue;  // a fill byte before the marker's own
    in.skip(1);
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // start of scan, end of image
    const std::size_t length = in.u16be();
    if (length < 2 || length - 2 > in.remaining()) return std::nullopt;
    const Bytes data = in.take(length - 2);
    if (marker == 0xE1 && starts_with(data, "Exif\0\0"sv)) return data.subspan(6);
  }
  return std::nullopt;
}

std::optional<Bytes> png_exif(Bytes bytes) {
  detail::PngChunkReader chunks(bytes);
  for (detail::PngChunk chunk; chunks.next(chunk);) {
    if (chunk.is("eXIf")) return without_exif_header(chunk.data);
    if (chunk.is("IEND")) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Bytes> webp_exif(Bytes bytes) {
  ByteReader in(bytes, 12);  // after "RIFF", the size and "WEBP"
  while (in.remaining() >= 8) {
    const Bytes fourcc = in.take(4);
    const std::uint32_t length = in.u32le();
    if (length > in.remaining()) return std::nullopt;
    const Bytes data = in.take(length);
    if (starts_with(fourcc, "EXIF")) return without_exif_header(data);
    in.skip(length & 1U);  // chunks are padded to an even size
  }
  return std::nullopt;
}

// Tag 274 of IFD0 in a TIFF structure (a TIFF file, or the EXIF block of another container).
std::optional<int> tiff_orientation(Bytes tiff) {
  if (tiff.size() < 8) return std::nullopt;
  const bool little = starts_with(tiff, "II");
  if (!little && !starts_with(tiff, "MM")) return std::nullopt;
  const auto u16 = [&](std::size_t at) {
    ByteReader in(tiff, at);
    return little ? in.u16le() : in.u16be();
  };
  const auto u32 = [&](std::size_t at) {
    ByteReader in(tiff, at);
    return little ? in.u32le() : in.u32be();
  };
  if (u16(2) != 42) return std::nullopt;
  const std::size_t ifd = u32(4);
  if (ifd > tiff.size() - 2) return std::nullopt;
  const std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > tiff.size()) return std::nullopt;  // ifd < size and i < 65536: no wrap
    if (u16(entry) != kOrientationTag) continue;
    const std::uint16_t type = u16(entry + 2);
    if (u32(entry + 4) < 1) return std::nullopt;
    std::uint32_t value = 0;
    if (type == 3) {  // SHORT, the type the standard gives the tag
      value = u16(entry + 8);
    } else if (type == 4) {  // LONG, seen from some writers
      value = u32(entry + 8);
    } else {
      return std::nullopt;
    }
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<int>(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> exif_orientation(std::span<const std::uint8_t> bytes) {
  std::optional<Bytes> block;
  switch (guess_format(bytes).value_or(ImageFormat::Avif)) {
    case ImageFormat::Jpeg:
      block = jpeg_exif(bytes);
      break;
    case ImageFormat::Png:
      block = png_exif(bytes);
      break;
    case ImageFormat::WebP:
      block = webp_exif(bytes);
      break;
    case ImageFormat::Tiff:
      block = bytes;
      break;
    default:
      return std::nullopt;
  }
  if (!block) return std::nullopt;
  return tiff_orientation(*block);
}

}  // namespace vistrel::imaging
