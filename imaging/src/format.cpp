/*
 * Identifies an image format from the leading bytes of its content and gives formats a printable
 * name. guess_format walks kSignatures in order and hands each row to matches, which compares the
 * bytes that the row's mask selects. Nothing past the pattern is read, so a match says how the
 * content begins, not that it will decode.
 */
#include <array>
#include <cstring>

#include <vistrel/imaging/format.hpp>

namespace vistrel::imaging {
namespace {

// One row of the signature table: `pattern` must begin the content; '?' in `mask` marks a byte that is
// not compared.
struct Signature {
  // Given as an sv literal so that embedded zero bytes count: "MM\0\x2A"sv has length 4, where a
  // plain C string would end after "MM".
  std::string_view pattern;
  // Must be as long as `pattern`, since matches indexes it without a check. Only a '?' here is a
  // wildcard; the one in the "#?RADIANCE" pattern is compared literally.
  std::string_view mask;
  ImageFormat format;
};

using namespace std::string_view_literals;

// In table order: the first row that matches wins.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1A\n"sv, "xxxxxxxx"sv, ImageFormat::Png},
    Signature{"\xFF\xD8\xFF"sv, "xxx"sv, ImageFormat::Jpeg},
    Signature{"GIF89a"sv, "xxxxxx"sv, ImageFormat::Gif},
    Signature{"GIF87a"sv, "xxxxxx"sv, ImageFormat::Gif},
    Signature{"RIFF\0\0\0\0WEBP"sv, "xxxx????xxxx"sv, ImageFormat::WebP},
    Signature{"MM\0\x2A"sv, "xxxx"sv, ImageFormat::Tiff},
    Signature{"II\x2A\0"sv, "xxxx"sv, ImageFormat::Tiff},
    Signature{"DDS "sv, "xxxx"sv, ImageFormat::Dds},
    Signature{"BM"sv, "xx"sv, ImageFormat::Bmp},
    Signature{"\0\0\1\0"sv, "xxxx"sv, ImageFormat::Ico},
    Signature{"#?RADIANCE"sv, "xxxxxxxxxx"sv, ImageFormat::Hdr},
    Signature{"\0\0\0\0ftypavif"sv, "xx??xxxxxxxx"sv, ImageFormat::Avif},
    Signature{"v/1\1"sv, "xxxx"sv, ImageFormat::OpenExr},
    Signature{"qoif"sv, "xxxx"sv, ImageFormat::Qoi},
    Signature{"P1"sv, "xx"sv, ImageFormat::Pnm},
    Signature{"P2"sv, "xx"sv, ImageFormat::Pnm},
    Signature{"P3"sv, "xx"sv, ImageFormat::Pnm},
    Signature{"P4"sv, "xx"sv, ImageFormat::Pnm},
    Signature{"P5"sv, "xx"sv, ImageFormat::Pnm},
    Signature{"P6"sv, "xx"sv, ImageFormat::Pnm},
    Signature{"P7"sv, "xx"sv, ImageFormat::Pnm},
    Signature{"farbfeld"sv, "xxxxxxxx"sv, ImageFormat::Farbfeld},
};

bool matches(const Signature& row, std::span<const std::uint8_t> bytes) {
  // Keeps the loop inside `bytes`: 11 bytes cannot match the 12-byte WebP row even if all of them
  // agree.
  if (bytes.size() < row.pattern.size()) return false;
  for (std::size_t i = 0; i < row.pattern.size(); ++i) {
    if (row.mask[i] == '?') continue;
    // char may be signed, and then 0x89 or 0xFF would compare as a negative number without the
    // cast.
    if (bytes[i] != static_cast<std::uint8_t>(row.pattern[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "Png";
    case ImageFormat::Jpeg:
      return "Jpeg";
    case ImageFormat::Gif:
      return "Gif";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Pnm:
      return "Pnm";
    case ImageFormat::Tiff:
      return "Tiff";
    case ImageFormat::Dds:
      return "Dds";
    case ImageFormat::Bmp:
      return "Bmp";
    case ImageFormat::Ico:
      return "Ico";
    case ImageFormat::Hdr:
      return "Hdr";
    case ImageFormat::OpenExr:
      return "OpenExr";
    case ImageFormat::Farbfeld:
      return "Farbfeld";
    case ImageFormat::Avif:
      return "Avif";
    case ImageFormat::Qoi:
      return "Qoi";
  }
  return "Unknown";
}

std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> bytes) {
  for (const auto& row : kSignatures) {
    if (matches(row, bytes)) return row.format;
  }
  // Also the answer for empty content, as no row has an empty pattern.
  return std::nullopt;
}

}  // namespace vistrel::imaging
