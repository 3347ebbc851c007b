#include "decoders/openexr_chunks.hpp"
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <Imath/half.h>
#include <OpenEXR/openexr.h>

namespace vistrel::imaging::detail {
namespace {

// The file's bytes and the last message the library reported about them.
struct Source {
  std::span<const std::uint8_t> bytes;
  std::string message;
  bool ran_out = false;  // a chunk reaches past the end of the file
};

Source* source_of(exr_const_context_t context) {
  void* data = nullptr;
  if (exr_get_user_data(context, &data) != EXR_ERR_SUCCESS) return nullptr;
  return static_cast<Source*>(data);
}

// Keeps the message for the failure text instead of letting the library print it.
void keep_message(exr_const_context_t context, exr_result_t /*code*/, const char* message) noexcept {
  Source* source = source_of(context);
  if (source == nullptr || message == nullptr) return;
  try {
    source->message = message;
  } catch (...) {
    source->message.clear();  // out of memory: the code's default text is used instead
  }
}

// Copies what the file holds of [offset, offset + size); a short count tells the library the file ends.
std::int64_t read_bytes(exr_const_context_t /*context*/, void* data, void* buffer, std::uint64_t size,
                        std::uint64_t offset, exr_stream_error_func_ptr_t /*error*/) {
  // The library reads its headers in blocks that may run past the end, so a short read alone is no sign
  // of a file that ends early.
  const auto& bytes = static_cast<const Source*>(data)->bytes;
  if (offset >= bytes.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, static_cast<std::size_t>(count));
  return static_cast<std::int64_t>(count);
}

std::int64_t size_of(exr_const_context_t /*context*/, void* data) {
  return static_cast<std::int64_t>(static_cast<const Source*>(data)->bytes.size());
}

// The library's text for a failure, as a read error when the file ended before what was read.
std::unexpected<ImageError> failure_of(const Source& source, exr_result_t result) {
  std::string text = source.message.empty() ? exr_get_default_error_message(result) : source.message;
  if (source.ran_out)
    return std::unexpected(ImageError{ErrorKind::Io, ImageFormat::OpenExr, std::move(text)});
  return std::unexpected(format_error(ImageFormat::OpenExr, std::move(text)));
}

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    if (context_ != nullptr) exr_finish(&context_);
  }
  exr_context_t* out() { return &context_; }
  exr_const_context_t get() const { return context_; }

 private:
  exr_context_t context_ = nullptr;
};

class Pipeline {
 public:
  explicit Pipeline(const Context& context) : context_(context) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() {
    if (started) exr_decoding_destroy(context_.get(), &decode);
  }

  exr_decode_pipeline_t decode{};  // all zero, as the library asks of a pipeline before it starts
  bool started = false;

 private:
  const Context& context_;
};

// Which float of the target's pixel the channel called `name` goes to, if any.
std::optional<std::size_t> slot_of(const OpenExrTarget& target, const char* name) {
  for (std::size_t i = 0; i < target.channels; ++i) {
    if (target.names[i] != nullptr && std::strcmp(target.names[i], name) == 0) return i;
  }
  return std::nullopt;
}

// Bytes of one stored sample, from the type that the conversion reads rather than from a second field.
std::size_t sample_bytes(std::uint16_t type) {
  return type == EXR_PIXEL_HALF ? 2 : 4;
}

float sample_at(const std::uint8_t* at, std::uint16_t type) {
  if (type == EXR_PIXEL_HALF) {
    half value;
    value.setBits(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
    return value;
  }
  const std::uint32_t bits = std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) |
                             (std::uint32_t{at[2]} << 16) | (std::uint32_t{at[3]} << 24);
  if (type == EXR_PIXEL_UINT) return static_cast<float>(bits);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Converts a decompressed chunk (line after line, each holding every channel's samples in turn, in the
// file's little-endian types) into the target at (x, y). The library's own interleaving routines are
// not used: some of them place channels by file order rather than by the pointers given.
exr_result_t convert(const exr_decode_pipeline_t& decode, const std::uint8_t* data, std::uint64_t size,
                     const OpenExrTarget& target, std::size_t x, std::size_t y) {
  const auto width = static_cast<std::size_t>(decode.chunk.width);
  const auto height = static_cast<std::size_t>(decode.chunk.height);
  std::uint64_t line_bytes = 0;
  for (int c = 0; c < decode.channel_count; ++c) {
    const exr_coding_channel_info_t& channel = decode.channels[c];
    // Subsampled channels were refused with the headers, so every channel has a sample per pixel.
    if (channel.width != decode.chunk.width || channel.height != decode.chunk.height)
      return EXR_ERR_CORRUPT_CHUNK;
    line_bytes += width * sample_bytes(channel.data_type);
  }
  if (line_bytes * height > size) return EXR_ERR_CORRUPT_CHUNK;
  for (std::size_t line = 0; line < height; ++line) {
    float* row = target.image + ((y + line) * target.width + x) * target.channels;
    for (int c = 0; c < decode.channel_count; ++c) {
      const exr_coding_channel_info_t& channel = decode.channels[c];
      const std::size_t step = sample_bytes(channel.data_type);
      if (const auto slot = slot_of(target, channel.channel_name)) {
        for (std::size_t i = 0; i < width; ++i)
          row[i * target.channels + *slot] = sample_at(data + i * step, channel.data_type);
      }
      data += width * step;
    }
  }
  return EXR_ERR_SUCCESS;
}

// What a walk over the chunks does with each: decompresses it (and converts it when there is a target), or
// only checks where it lies.
enum class Walk { Decompress, Locate };

class Reader {
 public:
  Reader(const Context& context, Source& source, const OpenExrTarget* target, exr_attr_box2i_t window,
         Walk walk)
      : context_(context),
        source_(source),
        target_(target),
        window_(window),
        walk_(walk),
        pipeline_(context) {}

  // Decodes `chunk`, whose top-left pixel is (x, y) from the data window's corner.
  exr_result_t run(const exr_chunk_info_t& chunk, std::int64_t x, std::int64_t y) {
    // A chunk that claims to run past the end of the file is refused before anything of it is read, so
    // that no decompressor sees a buffer the file did not fill.
    const std::uint64_t size = source_.bytes.size();
    if (chunk.data_offset > size || chunk.packed_size > size - chunk.data_offset) {
      source_.ran_out = true;
      return EXR_ERR_CORRUPT_CHUNK;
    }
    // An uncompressed chunk shorter than its lines is passed on with the rest of the lines unwritten.
    if (chunk.compression == EXR_COMPRESSION_NONE && chunk.packed_size != chunk.unpacked_size)
      return EXR_ERR_CORRUPT_CHUNK;
    if (chunk.packed_size == 0) return EXR_ERR_CORRUPT_CHUNK;
    if (walk_ == Walk::Locate) return EXR_ERR_SUCCESS;
    exr_decode_pipeline_t& decode = pipeline_.decode;
    exr_result_t result = pipeline_.started ? exr_decoding_update(context_.get(), 0, &chunk, &decode)
                                            : exr_decoding_initialize(context_.get(), 0, &chunk, &decode);
    if (result != EXR_ERR_SUCCESS) return result;
    pipeline_.started = true;
    if (target_ != nullptr) {
      // The chunk must lie inside the window for the strides to stay inside the image.
      if (x < 0 || y < 0 || chunk.width < 0 || chunk.height < 0 ||
          x + chunk.width > std::int64_t{window_.max.x} - window_.min.x + 1 ||
          y + chunk.height > std::int64_t{window_.max.y} - window_.min.y + 1) {
        return EXR_ERR_CORRUPT_CHUNK;
      }
    }
    // Only read and decompress: the conversion is ours.
    result = exr_decoding_choose_default_routines(context_.get(), 0, &decode);
    if (result != EXR_ERR_SUCCESS) return result;
    decode.unpack_and_convert_fn = nullptr;
    result = exr_decoding_run(context_.get(), 0, &decode);
    if (result != EXR_ERR_SUCCESS || target_ == nullptr) return result;
    // Uncompressed chunks are used where they were read.
    const bool unpacked = decode.unpacked_buffer != nullptr;
    const auto* data =
        static_cast<const std::uint8_t*>(unpacked ? decode.unpacked_buffer : decode.packed_buffer);
    if (data == nullptr) return EXR_ERR_CORRUPT_CHUNK;
    return convert(decode, data, unpacked ? chunk.unpacked_size : chunk.packed_size, *target_,
                   static_cast<std::size_t>(x), static_cast<std::size_t>(y));
  }

  std::unexpected<ImageError> failure(exr_result_t result) const { return failure_of(source_, result); }

 private:
  const Context& context_;
  Source& source_;
  const OpenExrTarget* target_;
  exr_attr_box2i_t window_;
  Walk walk_;
  Pipeline pipeline_;
};

std::expected<void, ImageError> read_lines(const Context& context, Reader& reader, exr_attr_box2i_t window) {
  std::int32_t lines = 0;
  if (const exr_result_t result = exr_get_scanlines_per_chunk(context.get(), 0, &lines);
      result != EXR_ERR_SUCCESS || lines <= 0) {
    return reader.failure(result != EXR_ERR_SUCCESS ? result : EXR_ERR_INVALID_ATTR);
  }
  for (std::int64_t y = window.min.y; y <= window.max.y; y += lines) {
    exr_chunk_info_t chunk{};
    exr_result_t result = exr_read_scanline_chunk_info(context.get(), 0, static_cast<int>(y), &chunk);
    // A block's first line is the window's top plus a whole number of blocks, as the chunk says.
    // Every line of the window must come from the chunk that holds it: a damaged offset table can make
    // the library hand back another block, which would leave these lines unwritten.
    const std::int64_t expected = std::min<std::int64_t>(lines, std::int64_t{window.max.y} - y + 1);
    if (result == EXR_ERR_SUCCESS && (chunk.start_y != y || chunk.height != expected ||
                                      chunk.width != std::int64_t{window.max.x} - window.min.x + 1)) {
      result = EXR_ERR_CORRUPT_CHUNK;
    }
    if (result == EXR_ERR_SUCCESS) result = reader.run(chunk, 0, y - window.min.y);
    if (result != EXR_ERR_SUCCESS) return reader.failure(result);
  }
  return {};
}

std::expected<void, ImageError> read_tiles(const Context& context, Reader& reader, exr_attr_box2i_t window) {
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  exr_tile_level_mode_t levels{};
  exr_tile_round_mode_t rounding{};
  if (const exr_result_t result =
          exr_get_tile_descriptor(context.get(), 0, &tile_width, &tile_height, &levels, &rounding);
      result != EXR_ERR_SUCCESS || tile_width == 0 || tile_height == 0) {
    return reader.failure(result != EXR_ERR_SUCCESS ? result : EXR_ERR_INVALID_ATTR);
  }
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  const std::int64_t across = (width + tile_width - 1) / tile_width;
  const std::int64_t down = (height + tile_height - 1) / tile_height;
  for (std::int64_t ty = 0; ty < down; ++ty) {
    for (std::int64_t tx = 0; tx < across; ++tx) {
      exr_chunk_info_t chunk{};
      exr_result_t result = exr_read_tile_chunk_info(context.get(), 0, static_cast<int>(tx),
                                                     static_cast<int>(ty), 0, 0, &chunk);
      const std::int64_t x = tx * tile_width;
      const std::int64_t top = ty * tile_height;
      // Edge tiles are cut to the window; any other size would leave pixels unwritten.
      if (result == EXR_ERR_SUCCESS && (chunk.width != std::min<std::int64_t>(tile_width, width - x) ||
                                        chunk.height != std::min<std::int64_t>(tile_height, height - top))) {
        result = EXR_ERR_CORRUPT_CHUNK;
      }
      if (result == EXR_ERR_SUCCESS) result = reader.run(chunk, x, top);
      if (result != EXR_ERR_SUCCESS) return reader.failure(result);
    }
  }
  return {};
}

std::expected<void, ImageError> walk_chunks(std::span<const std::uint8_t> bytes, const OpenExrTarget* target,
                                            Walk walk) {
  Source source{bytes, {}};
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = keep_message;
  init.user_data = &source;
  init.read_fn = read_bytes;
  init.size_fn = size_of;
  init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
  Context context;
  if (const exr_result_t result = exr_start_read(context.out(), "memory", &init); result != EXR_ERR_SUCCESS)
    return failure_of(source, result);
  exr_storage_t storage{};
  exr_attr_box2i_t window{};
  if (const exr_result_t result = exr_get_storage(context.get(), 0, &storage); result != EXR_ERR_SUCCESS)
    return failure_of(source, result);
  if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED)
    return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, ImageFormat::OpenExr, "deep data"});
  if (const exr_result_t result = exr_get_data_window(context.get(), 0, &window); result != EXR_ERR_SUCCESS)
    return failure_of(source, result);
  // The headers were checked against the same window before the target was sized from it.
  if (target != nullptr && (std::int64_t{window.max.x} - window.min.x + 1 != target->width ||
                            std::int64_t{window.max.y} - window.min.y + 1 != target->height)) {
    return std::unexpected(format_error(ImageFormat::OpenExr, "the headers disagree on the data window"));
  }
  Reader reader(context, source, target, window, walk);
  return storage == EXR_STORAGE_SCANLINE ? read_lines(context, reader, window)
                                         : read_tiles(context, reader, window);
}

}  // namespace

std::expected<void, ImageError> read_openexr_chunks(std::span<const std::uint8_t> bytes,
                                                    const OpenExrTarget* target) {
  return walk_chunks(bytes, target, Walk::Decompress);
}

std::expected<void, ImageError> locate_openexr_chunks(std::span<const std::uint8_t> bytes) {
  return walk_chunks(bytes, nullptr, Walk::Locate);
}

}  // namespace vistrel::imaging::detail
