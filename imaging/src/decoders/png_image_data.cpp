/*
 * Works out how many bytes a picture's rows take, brings its compressed chunks together as one
 * stream, and checks that the stream inflates properly. The check goes through libdeflate first,
 * into a buffer of exactly the computed size. Only when that overflows does it start again from
 * the first chunk with zlib, which can throw its output away as it goes. Chunks are read from
 * position 0, as the picture's image bytes begin with a chunk and not with a signature.
 */
#include "decoders/png_image_data.hpp"
#include <array>
#include <cstring>

#include <zlib.h>

#include "byte_reader.hpp"
#include "decoder.hpp"
#include "decoders/png_chunks.hpp"
#include "inflate.hpp"

namespace vistrel::imaging::detail {
namespace {

// Where each of the seven passes of an interlaced picture starts, and how far apart its pixels are.
struct Pass {
  std::uint32_t x, y, dx, dy;
};
constexpr std::array<Pass, 7> kPasses = {
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

// Pixels of a pass along one side, rounded up: a width of 5 with start 4 and step 8 gives (5 - 4 +
// 7) / 8 = 1. A size not past the start gives 0, which also keeps the unsigned subtraction from
// wrapping.
std::uint32_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// A zlib inflate stream, ended however the check leaves.
struct ZlibStream {
  z_stream z{};
  bool ready = inflateInit(&z) == Z_OK;
  ZlibStream() = default;
  // Not copyable: zlib's state points back to its z_stream, and a copy would end the same state
  // twice.
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  ~ZlibStream() {
    if (ready) inflateEnd(&z);
  }
};

}  // namespace

std::size_t png_channels(std::uint8_t color) {
  switch (color) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

std::size_t png_row_bytes(const PngPicture& picture, std::uint32_t width) {
  // Rounded up to whole bytes: 10 pixels of one channel at depth 1 take (10 + 7) / 8 = 2.
  return static_cast<std::size_t>((std::uint64_t{width} * png_channels(picture.color) * picture.depth + 7) /
                                  8);
}

std::size_t png_image_data_size(const PngPicture& picture) {
  if (picture.interlace == 0)
    return std::size_t{picture.height} * (1 + png_row_bytes(picture, picture.width));
  std::size_t size = 0;
  for (const Pass& pass : kPasses) {
    const std::uint32_t width = pass_extent(picture.width, pass.x, pass.dx);
    const std::uint32_t height = pass_extent(picture.height, pass.y, pass.dy);
    // A pass without columns has no filter bytes either, though its height may not be 0: a 1x1
    // picture has only the first pass.
    if (width != 0) size += std::size_t{height} * (1 + png_row_bytes(picture, width));
  }
  return size;
}

ImageError png_image_data_error(const PngPicture& picture) {
  return picture.ends_early ? end_of_data(ImageFormat::Png)
                            : format_error(ImageFormat::Png, "damaged image data");
}

std::span<const std::uint8_t> png_stream(const PngPicture& picture, std::span<std::uint8_t> spare,
                                         PixelBuffer& gathered) {
  std::size_t size = 0;
  std::size_t chunks = 0;
  std::span<const std::uint8_t> only;
  PngChunkReader counted(picture.image, 0);
  for (PngChunk chunk; counted.next(chunk);) {
    size += chunk.data.size();
    only = chunk.data;
    ++chunks;
  }
  // A lone chunk is used where it lies, with no copy; the result then views the picture's own
  // bytes, and otherwise `spare` or `gathered`, which must outlive it.
  if (chunks == 1) return only;
  std::uint8_t* to = spare.data();
  if (size > spare.size()) {
    gathered = PixelBuffer(size);
    to = gathered.data();
    if (to == nullptr) return {};
  }
  std::size_t written = 0;
  PngChunkReader copied(picture.image, 0);
  for (PngChunk chunk; copied.next(chunk);) {
    if (!chunk.data.empty()) std::memcpy(to + written, chunk.data.data(), chunk.data.size());
    written += chunk.data.size();
  }
  return {to, written};
}

namespace {

// Follows a stream that holds more than the rows to its end through zlib, a window at a time.
std::expected<void, ImageError> check_to_the_end(const PngPicture& picture) {
  ZlibStream stream;
  if (!stream.ready) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  z_stream& z = stream.z;
  std::array<Bytef, std::size_t{1} << 16> window;
  PngChunkReader in(picture.image, 0);
  for (PngChunk chunk; in.next(chunk);) {
    z.next_in = const_cast<Bytef*>(chunk.data.data());  // zlib's input is const in effect
    // The cast loses nothing, as the reader stops at lengths above 0x7FFFFFFF.
    z.avail_in = static_cast<uInt>(chunk.data.size());
    // An empty chunk is skipped here, since inflate without input could report Z_BUF_ERROR and
    // fail a good stream. The window is overwritten on each turn; zlib keeps the history it needs
    // itself.
    while (z.avail_in > 0) {
      z.next_out = window.data();
      z.avail_out = static_cast<uInt>(window.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) return {};
      if (rc == Z_MEM_ERROR) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
      if (rc != Z_OK) return std::unexpected(png_image_data_error(picture));
    }
  }
  // The chunks ran out before zlib reached the end of the stream.
  return std::unexpected(png_image_data_error(picture));
}

}  // namespace

std::expected<void, ImageError> check_png_image_data(const PngPicture& picture) {
  const auto no_memory = [] {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  };
  PixelBuffer gathered;
  const auto stream = png_stream(picture, {}, gathered);
  if (stream.data() == nullptr && !picture.image.empty()) return no_memory();
  const std::size_t size = png_image_data_size(picture);
  PixelBuffer rows(size);
  // A null buffer counts as a failed allocation only when bytes were asked for.
  if (rows.data() == nullptr && size > 0) return no_memory();
  switch (Inflater().inflate(stream, {rows.data(), size})) {
    case Inflater::Outcome::Filled:
      return {};
    case Inflater::Outcome::Overflow:
      // A full buffer does not show whether the rest of the stream is sound, so its end and
      // checksum are still to be checked.
      return check_to_the_end(picture);
    case Inflater::Outcome::NoMemory:
      return no_memory();
    default:
      return std::unexpected(png_image_data_error(picture));
  }
}

}  // namespace vistrel::imaging::detail
