#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfRgbaYca.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfVersion.h>

#include "byte_reader.hpp"
#include "decoder.hpp"
#include "decoders/openexr_chunks.hpp"
#include "decoders/openexr_frames.hpp"
#include "decoders/openexr_header.hpp"
#include "decoders/openexr_stream.hpp"

namespace vistrel::imaging::detail {
namespace {

ImageError exr_error(std::string detail) {
  return format_error(ImageFormat::OpenExr, std::move(detail));
}

// Sizes of the successive levels of a tiled picture, down to 1.
std::uint64_t level_size(std::uint64_t size, int level, Imf::LevelRoundingMode rounding) {
  const std::uint64_t step = std::uint64_t{1} << level;
  const std::uint64_t scaled = rounding == Imf::ROUND_UP ? (size + step - 1) / step : size / step;
  return std::max<std::uint64_t>(scaled, 1);
}

std::uint64_t tiles_over(std::uint64_t size, std::uint64_t tile) {
  return (size + tile - 1) / tile;
}

// How many chunks (line blocks or tiles) the part's offset table holds: the library reads that many
// 8-byte offsets before any pixel.
// Scan lines per chunk of a scan-line part, by compression.
std::uint64_t lines_per_block(const Imf::Header& header) {
  static constexpr std::uint64_t kLinesPerBlock[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  const auto compression = static_cast<std::size_t>(header.compression());
  return compression < std::size(kLinesPerBlock) ? kLinesPerBlock[compression] : 1;
}

// Bytes of one pixel with every channel of the part, as the file stores them.
std::uint64_t stored_pixel_bytes(const Imf::Header& header) {
  std::uint64_t bytes = 0;
  for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
    bytes += channel.channel().type == Imf::HALF ? 2 : 4;
  }
  return bytes;
}

std::uint64_t chunk_count(const Imf::Header& header, std::uint64_t width, std::uint64_t height) {
  if (!header.hasTileDescription()) return tiles_over(height, lines_per_block(header));
  const Imf::TileDescription& tiles = header.tileDescription();
  const std::uint64_t tile_w = std::max(tiles.xSize, 1U);
  const std::uint64_t tile_h = std::max(tiles.ySize, 1U);
  if (tiles.mode == Imf::ONE_LEVEL) return tiles_over(width, tile_w) * tiles_over(height, tile_h);
  std::uint64_t across = 0;
  std::uint64_t down = 0;
  std::uint64_t mip = 0;
  for (int level = 0; level < 64; ++level) {
    const std::uint64_t w = level_size(width, level, tiles.roundingMode);
    const std::uint64_t h = level_size(height, level, tiles.roundingMode);
    if (level == 0 || w < level_size(width, level - 1, tiles.roundingMode)) across += tiles_over(w, tile_w);
    if (level == 0 || h < level_size(height, level - 1, tiles.roundingMode)) down += tiles_over(h, tile_h);
    mip += tiles_over(w, tile_w) * tiles_over(h, tile_h);
    if (w == 1 && h == 1) break;
  }
  return tiles.mode == Imf::MIPMAP_LEVELS ? mip : across * down;
}

// The colour type that the part's channels map to: RGB(A) when any of R, G, B is present, else
// luminance Y(A) copied into R, G and B.
std::expected<ColorType, ImageError> colour_of(const Imf::ChannelList& channels) {
  const auto has = [&](const char* name) { return channels.findChannel(name) != nullptr; };
  for (const char* name : {"R", "G", "B", "A", "Y"}) {
    const Imf::Channel* channel = channels.findChannel(name);
    if (channel != nullptr && (channel->xSampling != 1 || channel->ySampling != 1)) {
      return std::unexpected(
          ImageError{ErrorKind::UnsupportedFeature, ImageFormat::OpenExr, "subsampled channels"});
    }
  }
  if (!has("R") && !has("G") && !has("B") && !has("Y")) {
    return std::unexpected(
        ImageError{ErrorKind::UnsupportedFeature, ImageFormat::OpenExr, "without R, G, B or Y channels"});
  }
  return has("A") ? ColorType::Rgba32F : ColorType::Rgb32F;
}

// What the first part's header says of its pixels.
struct FirstPart {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::Rgb32F;
  bool red = false, green = false, blue = false;
  bool luminance = false;  // Y without R, G or B
  bool chroma = false;     // luminance with RY or BY beside it
  bool frames = false;     // read through the C++ frame buffers (openexr_needs_frames)
  bool tiled = false;
  std::uint64_t chunks = 0;  // of the full-resolution level, which the offset table lists first
};

ImageError ends_early(std::string detail) {
  return {ErrorKind::Io, ImageFormat::OpenExr, std::move(detail)};
}

std::uint64_t u64_at(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
  return value;
}

// Where the offset table (which starts at `table`) puts the `count` chunks that the first part's full
// picture is read from, each must lie inside the file: its leader (the part number in a multi-part file,
// the first line or the tile's coordinates, the data size) and its data. A chunk beyond the end is the
// file ending early, and says so before the library finds it damaged.
std::expected<void, ImageError> check_chunks_in_file(std::span<const std::uint8_t> bytes, std::uint64_t table,
                                                     std::uint64_t count, bool multipart, bool tiled) {
  const std::uint64_t size = bytes.size();
  if (table > size || count > (size - table) / 8)
    return std::unexpected(ends_early("the file ends inside the offset table"));
  const std::uint64_t leader = (multipart ? 4 : 0) + (tiled ? 16 : 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t offset = u64_at(bytes, table + 8 * i);
    if (offset == 0) continue;  // never written: the library calls that damage
    if (offset > size || size - offset < leader + 4)
      return std::unexpected(ends_early("the file ends before chunk " + std::to_string(i)));
    const std::uint64_t at = offset + leader;
    const std::uint64_t data = std::uint64_t{bytes[at]} | (std::uint64_t{bytes[at + 1]} << 8) |
                               (std::uint64_t{bytes[at + 2]} << 16) | (std::uint64_t{bytes[at + 3]} << 24);
    if (data > size - at - 4)
      return std::unexpected(ends_early("the file ends inside chunk " + std::to_string(i)));
  }
  return {};
}

struct WindowSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size of a part's data window, which must be neither empty (nor inverted) nor wider than 32 bits.
std::expected<WindowSize, ImageError> window_size(const Imf::Header& header) {
  const Imath::Box2i& window = header.dataWindow();
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0) return std::unexpected(exr_error("the data window is empty"));
  if (width > UINT32_MAX || height > UINT32_MAX) {
    return std::unexpected(ImageError{ErrorKind::DimensionLimit, ImageFormat::OpenExr, {}});
  }
  return WindowSize{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

// The library's RGBA reader works out the luminance weights of luminance-chroma data from the
// chromaticities in its constructor, and when they give none it throws there, leaking the input file it
// has just opened. The same weights are worked out here first, so that such a file is refused before.
std::expected<void, ImageError> check_luminance_weights(const Imf::Header& header) {
  try {
    (void)Imf::RgbaYca::computeYw(Imf::hasChromaticities(header) ? Imf::chromaticities(header)
                                                                 : Imf::Chromaticities());
  } catch (const std::exception& failure) {
    return std::unexpected(exr_error(failure.what()));
  }
  return {};
}

// What the first part holds and how it is read. Deep data is refused, and a picture too large for the
// budget says so before anything about its chunks.
std::expected<FirstPart, ImageError> describe_first_part(const Imf::Header& header, int version,
                                                         WindowSize size) {
  const bool deep = (header.hasType() && Imf::isDeepData(header.type())) ||
                    (!Imf::isMultiPart(version) && Imf::isNonImage(version));
  if (deep)
    return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, ImageFormat::OpenExr, "deep data"});
  const auto colour = colour_of(header.channels());
  if (!colour) return std::unexpected(colour.error());
  FirstPart first;
  first.width = static_cast<std::uint32_t>(size.width);
  first.height = static_cast<std::uint32_t>(size.height);
  if (auto fits = check_budget(ImageFormat::OpenExr, first.width, first.height, *colour); !fits)
    return std::unexpected(fits.error());
  const auto has = [&](const char* name) { return header.channels().findChannel(name) != nullptr; };
  first.color = *colour;
  first.red = has("R");
  first.green = has("G");
  first.blue = has("B");
  first.luminance = !first.red && !first.green && !first.blue;
  first.chroma = first.luminance && (has("RY") || has("BY"));
  if (first.chroma) {
    if (auto weights = check_luminance_weights(header); !weights) return std::unexpected(weights.error());
  }
  first.frames = openexr_needs_frames(header.compression());
  first.tiled = header.hasTileDescription();
  first.chunks = first.tiled ? tiles_over(first.width, std::max(header.tileDescription().xSize, 1U)) *
                                   tiles_over(first.height, std::max(header.tileDescription().ySize, 1U))
                             : tiles_over(first.height, lines_per_block(header));
  return first;
}

// The running count of the offset tables' entries, `before` for the parts read so far, with this part's
// added: it must be possible for them all to be in the file.
std::expected<std::uint64_t, ImageError> count_chunks(const Imf::Header& header, WindowSize size,
                                                      std::uint64_t before, std::uint64_t file_size) {
  std::uint64_t chunks = before + chunk_count(header, size.width, size.height);
  if (header.hasChunkCount() && header.chunkCount() < 0)
    return std::unexpected(exr_error("negative chunk count"));
  if (header.hasChunkCount()) chunks = std::max(chunks, static_cast<std::uint64_t>(header.chunkCount()));
  if (chunks > file_size / 8) return std::unexpected(ends_early("the offset table does not fit in the file"));
  return chunks;
}

// The library sizes its buffers for a whole chunk (a block of lines or a tile) with every channel,
// however few lines the picture has, and holds up to three of them at once (the packed data, the
// decompressor's scratch and its output): together they must fit the budget too. Reading tiles into a
// frame buffer, it also keeps a whole row of them: the picture's width (or one tile, if wider) times the
// tile height, in up to four float channels.
std::expected<void, ImageError> check_chunk_buffers(const Imf::Header& header, std::uint64_t width) {
  const std::uint64_t chunk_pixels =
      header.hasTileDescription()
          ? std::uint64_t{header.tileDescription().xSize} * header.tileDescription().ySize
          : width * lines_per_block(header);
  if (chunk_pixels > kPixelBudget || chunk_pixels * stored_pixel_bytes(header) * 3 > kPixelBudget)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::OpenExr, {}});
  if (header.hasTileDescription()) {
    const Imf::TileDescription& tiles = header.tileDescription();
    const std::uint64_t row_width = std::max<std::uint64_t>(width, tiles.xSize);
    if (row_width * tiles.ySize * 16 > kPixelBudget)
      return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::OpenExr, {}});
  }
  return {};
}

// In a multi-part file, whether the stream is at the empty header that ends the list; it is then left
// after it, and otherwise where it was.
bool at_end_of_headers(OpenExrMemoryStream& stream) {
  char next = 0;
  const std::uint64_t here = stream.tellg();
  stream.read(&next, 1);
  if (next == 0) return true;
  stream.seekg(here);
  return false;
}

// Reads every header once more through the library and refuses a data window that is empty, inverted or
// wider than 32 bits, and offset tables or chunks that could not fit in the file.
std::expected<FirstPart, ImageError> check_headers(OpenExrMemoryStream& stream,
                                                   std::span<const std::uint8_t> bytes, int version) {
  FirstPart first;
  stream.seekg(8);
  const bool multipart = Imf::isMultiPart(version);
  std::uint64_t chunks = 0;
  for (int part = 0; part == 0 || (multipart && !at_end_of_headers(stream)); ++part) {
    Imf::Header header;
    header.readFrom(stream, version);
    const auto size = window_size(header);
    if (!size) return std::unexpected(size.error());
    if (part == 0) {
      auto described = describe_first_part(header, version, *size);
      if (!described) return std::unexpected(described.error());
      first = *described;
    }
    const auto counted = count_chunks(header, *size, chunks, bytes.size());
    if (!counted) return std::unexpected(counted.error());
    chunks = *counted;
    if (auto buffers = check_chunk_buffers(header, size->width); !buffers)
      return std::unexpected(buffers.error());
  }
  // The offset table follows the headers (and, in a multi-part file, the empty header that ends them).
  if (auto inside = check_chunks_in_file(bytes, stream.tellg(), first.chunks, multipart, first.tiled);
      !inside)
    return std::unexpected(inside.error());
  return first;
}

// Luminance with subsampled chroma (Y, RY, BY): the library's RGBA interface turns it into RGB, in
// half floats, which are widened band by band into the picture.
DecodeResult read_luminance_chroma(OpenExrMemoryStream& stream, ColorType color) {
  Imf::RgbaInputFile file(stream, 0);
  const Imath::Box2i& window = file.dataWindow();
  const auto width = static_cast<std::uint32_t>(std::int64_t{window.max.x} - window.min.x + 1);
  const auto height = static_cast<std::uint32_t>(std::int64_t{window.max.y} - window.min.y + 1);
  auto image = allocate_image(ImageFormat::OpenExr, width, height, color, color);
  if (!image) return std::unexpected(image.error());
  const std::size_t n = channel_count(color);
  constexpr std::int64_t kBand = 32;
  std::vector<Imf::Rgba> band(static_cast<std::size_t>(width) * kBand);
  auto* out = reinterpret_cast<float*>(image->samples.data());
  for (std::int64_t top = window.min.y; top <= window.max.y; top += kBand) {
    const std::int64_t bottom = std::min<std::int64_t>(top + kBand - 1, window.max.y);
    // The library addresses the buffer by data-window coordinates.
    const auto origin = static_cast<std::ptrdiff_t>(window.min.x + top * static_cast<std::int64_t>(width));
    file.setFrameBuffer(band.data() - origin, 1, width);
    file.readPixels(static_cast<int>(top), static_cast<int>(bottom));
    const auto count = static_cast<std::size_t>(bottom - top + 1) * width;
    for (std::size_t i = 0; i < count; ++i, out += n) {
      out[0] = band[i].r;
      out[1] = band[i].g;
      out[2] = band[i].b;
      if (n == 4) out[3] = band[i].a;
    }
  }
  return image;
}

// Every other channel set is read through the C core into the picture: floats from half, float or
// unsigned channels, 0 for a missing colour channel, luminance copied into R, G and B.
DecodeResult read_pixels(std::span<const std::uint8_t> bytes, const FirstPart& first) {
  auto image = allocate_image(ImageFormat::OpenExr, first.width, first.height, first.color, first.color);
  if (!image) return std::unexpected(image.error());
  const std::size_t n = channel_count(first.color);
  auto* base = reinterpret_cast<float*>(image->samples.data());
  const std::size_t pixels = std::size_t{first.width} * first.height;
  OpenExrTarget target{base, first.width, first.height, n, {}};
  if (first.luminance) {
    target.names[0] = "Y";
  } else {
    target.names[0] = "R";
    target.names[1] = "G";
    target.names[2] = "B";
    if (!first.red || !first.green || !first.blue) std::fill_n(base, pixels * n, 0.0f);
  }
  if (n == 4) target.names[3] = "A";
  auto read = first.frames ? read_openexr_frames(bytes, target) : read_openexr_chunks(bytes, &target);
  if (!read) return std::unexpected(read.error());
  if (first.luminance) {
    for (std::size_t p = 0; p < pixels; ++p)
      base[p * n + 1] = base[p * n + 2] = base[p * n];
  }
  return image;
}

}  // namespace

DecodeResult decode_openexr(std::span<const std::uint8_t> bytes, Target /*target*/) {
  constexpr std::uint8_t kMagic[] = {0x76, 0x2F, 0x31, 0x01};
  if (!std::equal(bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 4)),
                  std::begin(kMagic))) {
    return std::unexpected(exr_error("not an OpenEXR file"));
  }
  if (bytes.size() < 8) return std::unexpected(end_of_data(ImageFormat::OpenExr));
  const int version = static_cast<int>(std::uint32_t{bytes[4]} | (std::uint32_t{bytes[5]} << 8) |
                                       (std::uint32_t{bytes[6]} << 16) | (std::uint32_t{bytes[7]} << 24));
  // Streams for the C++ readers, which throw when the file ends early.
  OpenExrMemoryStream headers(bytes);
  OpenExrMemoryStream pixels(bytes);
  try {
    if (auto sizes = check_openexr_attributes(bytes, Imf::isMultiPart(version)); !sizes)
      return std::unexpected(sizes.error());
    const auto first = check_headers(headers, bytes, version);
    if (!first) return std::unexpected(first.error());
    // The C++ reader would fill a chunk that decompresses short from its stale buffers: where the core
    // can decompress, it checks every chunk first; elsewhere it checks at least where each one lies.
    if (first->frames) {
      if (auto chunks = locate_openexr_chunks(bytes); !chunks) return std::unexpected(chunks.error());
    }
    if (!first->chroma) return read_pixels(bytes, *first);
    if (!first->frames) {
      if (auto chunks = read_openexr_chunks(bytes, nullptr); !chunks) return std::unexpected(chunks.error());
    }
    return read_luminance_chroma(pixels, first->color);
  } catch (const std::exception& failure) {
    if (headers.ran_out() || pixels.ran_out())
      return std::unexpected(ImageError{ErrorKind::Io, ImageFormat::OpenExr, failure.what()});
    return std::unexpected(exr_error(failure.what()));
  }
}

}  // namespace vistrel::imaging::detail
