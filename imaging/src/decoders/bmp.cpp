#include "byte_reader.hpp"
#include "decoders/dib.hpp"

namespace vistrel::imaging::detail {

namespace {

// The DIB of a bitmap file and where its pixels start in it (none: right after its palette).
struct BmpParts {
  std::span<const std::uint8_t> dib;
  std::optional<std::size_t> pixel_offset;
};

// A bitmap file is a 14-byte file header ("BM", the file size, two reserved words, the offset of the
// pixel data from the start of the file) followed by the DIB.
std::expected<BmpParts, ImageError> read_file_header(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kFileHeaderSize = 14;
  ByteReader in(bytes);
  const std::uint16_t magic = in.u16le();
  in.skip(8);  // file size and reserved words, which writers fill in carelessly
  const std::uint32_t pixel_offset = in.u32le();
  if (in.truncated()) return std::unexpected(end_of_data(ImageFormat::Bmp));
  if (magic != 0x4D42) return std::unexpected(format_error(ImageFormat::Bmp, "missing BM signature"));
  // An offset of zero is what some writers leave when the pixels follow the palette directly.
  std::optional<std::size_t> offset;
  if (pixel_offset != 0) {
    if (pixel_offset < kFileHeaderSize) {
      return std::unexpected(
          format_error(ImageFormat::Bmp, "invalid pixel data offset " + std::to_string(pixel_offset)));
    }
    offset = pixel_offset - kFileHeaderSize;
  }
  return BmpParts{bytes.subspan(kFileHeaderSize), offset};
}

}  // namespace

DecodeResult decode_bmp(std::span<const std::uint8_t> bytes, Target target) {
  const auto parts = read_file_header(bytes);
  if (!parts) return std::unexpected(parts.error());
  return decode_dib(parts->dib, parts->pixel_offset, DibUse::File, target, ImageFormat::Bmp);
}

DecodeResult decode_bmp_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full) {
  const auto parts = read_file_header(bytes);
  if (!parts) return std::unexpected(parts.error());
  return decode_dib_fitted(parts->dib, parts->pixel_offset, fit, full, ImageFormat::Bmp);
}

}  // namespace vistrel::imaging::detail
