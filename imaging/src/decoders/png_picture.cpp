#include "decoders/png_picture.hpp"
#include <optional>
#include <string>

#include "byte_reader.hpp"
#include "decoder.hpp"
#include "decoders/png_chunks.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr std::size_t kHeaderSize = 13;
constexpr std::uint8_t kEnd[kPngChunkOverhead] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

ImageError damaged(std::string detail) {
  return format_error(ImageFormat::Png, std::move(detail));
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void read_header(const PngChunk& ihdr, PngPicture& picture) {
  ByteReader in(ihdr.data);
  picture.width = in.u32be();
  picture.height = in.u32be();
  picture.depth = in.u8();
  picture.color = in.u8();
  in.skip(2);  // compression and filter method, which the canonical decoder judges
  picture.interlace = in.u8();
}

// Takes `trns` as the picture's transparency when libpng would: before the image data, the first one,
// of the size its colour type gives (for a palette, after PLTE and no longer than it). Grey and RGB keys
// are cut to the bit depth, as libpng compares them, so that both decoding routes see the same key.
void take_transparency(const PngChunk& trns, bool have_palette, PngPicture& picture) {
  const std::size_t size = trns.data.size();
  std::size_t keys = 0;
  switch (picture.color) {
    case 0:
      keys = 1;
      break;
    case 2:
      keys = 3;
      break;
    case 3:
      if (!have_palette || size == 0 || size > picture.entries.size() / 3 || size > 256) return;
      break;
    default:  // the colour type has an alpha channel already
      return;
  }
  if (keys != 0 && size != keys * 2) return;
  if (!trns.crc_matches()) return;
  std::uint8_t* chunk = picture.transparency.data();
  put_be32(chunk, static_cast<std::uint32_t>(size));
  std::copy(trns.type.begin(), trns.type.end(), chunk + 4);
  std::copy(trns.data.begin(), trns.data.end(), chunk + 8);
  if (keys != 0 && picture.depth < 16) {
    const unsigned mask = (1U << picture.depth) - 1;
    for (std::size_t i = 0; i < keys; ++i) {
      chunk[8 + 2 * i] = 0;
      chunk[9 + 2 * i] = static_cast<std::uint8_t>(chunk[9 + 2 * i] & mask);
    }
  }
  put_be32(chunk + 8 + size, png_chunk_crc({chunk + 4, 4 + size}));
  picture.transparency_size = kPngChunkOverhead + size;
}

}  // namespace

std::expected<PngPicture, ImageError> read_png_picture(std::span<const std::uint8_t> png) {
  PngPicture picture;
  PngChunkReader chunks(png);
  enum class Stage { Header, BeforeData, Data, AfterData } stage = Stage::Header;
  std::size_t image_begin = 0;
  std::size_t image_end = 0;
  bool have_palette = false;
  bool have_transparency_chunk = false;
  bool ended = false;
  // What a chunk's type alone decides, which libpng judges as soon as it has a chunk's header, even of a
  // chunk the file then cuts short.
  const auto refuse_type = [&](const PngChunk& chunk) -> std::optional<ImageError> {
    if (!chunk.valid_type()) return damaged("invalid chunk type");
    if ((stage == Stage::Header) != chunk.is("IHDR")) return damaged("IHDR is not the first chunk");
    // libpng refuses a second palette wherever it stands, and passes over one after the image data.
    if (chunk.is("PLTE") && have_palette) return damaged("more than one PLTE");
    return std::nullopt;
  };
  for (PngChunk chunk; chunks.next(chunk);) {
    if (auto refused = refuse_type(chunk)) return std::unexpected(std::move(*refused));
    if (chunk.critical() && !chunk.crc_matches()) return std::unexpected(damaged("CRC mismatch"));
    const bool header = chunk.is("IHDR");
    if (stage == Stage::Data && !chunk.is("IDAT")) stage = Stage::AfterData;
    if (header) {
      if (chunk.data.size() != kHeaderSize) return std::unexpected(damaged("invalid IHDR size"));
      read_header(chunk, picture);
      picture.head = png.first(chunk.offset + kPngChunkOverhead + kHeaderSize);
      stage = Stage::BeforeData;
    } else if (chunk.is("PLTE")) {
      have_palette = true;
      if (stage == Stage::BeforeData) {
        picture.palette = chunk.whole(png);
        picture.entries = chunk.data;
        // libpng cancels a colour key that came before a palette it takes.
        const bool taken =
            (picture.color & 2U) != 0 && chunk.data.size() % 3 == 0 && chunk.data.size() <= 768;
        if (taken) picture.transparency_size = 0;
      }
    } else if (chunk.is("IDAT")) {
      if (stage == Stage::BeforeData) {
        stage = Stage::Data;
        image_begin = chunk.offset;
      }
      if (stage == Stage::Data) image_end = chunk.offset + kPngChunkOverhead + chunk.data.size();
    } else if (chunk.is("IEND")) {
      ended = true;
      break;
    } else if (chunk.critical()) {
      return std::unexpected(damaged("unknown critical chunk"));
    } else if (chunk.is("tRNS") && stage == Stage::BeforeData && !have_transparency_chunk) {
      take_transparency(chunk, have_palette, picture);
      have_transparency_chunk = picture.transparency_size != 0;
    }
  }
  if (chunks.oversized()) return std::unexpected(damaged("chunk length out of range"));
  if (const auto rest = chunks.rest(); rest.size() >= 8 && stage != Stage::Header) {
    if (auto refused = refuse_type(PngChunk{0, rest.subspan(4, 4), {}, 0}))
      return std::unexpected(std::move(*refused));
  }
  if (stage == Stage::Header) return std::unexpected(end_of_data(ImageFormat::Png));
  // A file that ends after whole image data chunks has lost no pixel of them; whether they hold the
  // whole picture (or there are none) is for their zlib stream to show.
  picture.image = png.subspan(image_begin, image_end - image_begin);
  picture.ends_early = !ended;
  return picture;
}

std::array<std::span<const std::uint8_t>, 5> picture_pieces(const PngPicture& picture) {
  return {picture.head, picture.palette, picture.transparency_chunk(), picture.image, std::span(kEnd)};
}

}  // namespace vistrel::imaging::detail
