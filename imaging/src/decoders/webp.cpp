#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <webp/decode.h>
#include <webp/demux.h>

#include "../area_filter.hpp"
#include "byte_reader.hpp"
#include "decoder.hpp"
#include "parallel.hpp"

namespace vistrel::imaging::detail {
namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "no error";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  return "unknown error";
}

ImageError webp_error(const char* detail) {
  return format_error(ImageFormat::WebP, detail);
}

// The library's failure, with data that ends early worded as the read error it is.
ImageError status_error(VP8StatusCode status) {
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) return end_of_data(ImageFormat::WebP);
  return webp_error(status_text(status));
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// `config` set up to decode `mode` pixels into `out` (rows `stride` bytes apart, `size` bytes in all);
// false when the library is not the version its header describes.
bool configure_output(WebPDecoderConfig& config, WEBP_CSP_MODE mode, std::uint8_t* out, std::size_t stride,
                      std::size_t size) {
  if (WebPInitDecoderConfig(&config) == 0) return false;
  config.output.colorspace = mode;
  // The library's own worker thread filters one row of macroblocks while the next is decoded; the
  // pixels are the same as on one thread.
  config.options.use_threads = 1;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  return true;
}

// Decodes one VP8/VP8L bitstream (with its ALPH chunk, if any) of width x height pixels as RGB or RGBA
// straight into `out`, whose rows are `stride` bytes apart. A bitstream of any other size is refused,
// so that every pixel the caller expects is written.
std::expected<void, ImageError> decode_into(std::span<const std::uint8_t> stream, WEBP_CSP_MODE mode,
                                            std::uint32_t width, std::uint32_t height, std::uint8_t* out,
                                            std::size_t stride, std::size_t size) {
  WebPDecoderConfig config;
  if (!configure_output(config, mode, out, stride, size))
    return std::unexpected(webp_error("library version mismatch"));
  const VP8StatusCode status = WebPDecode(stream.data(), stream.size(), &config);
  WebPFreeDecBuffer(&config.output);  // releases nothing but bookkeeping with external memory
  if (status != VP8_STATUS_OK) return std::unexpected(status_error(status));
  if (config.output.width != static_cast<int>(width) || config.output.height != static_cast<int>(height))
    return std::unexpected(webp_error("bitstream size differs from the picture's"));
  return {};
}

// The first frame of an animation, placed on a transparent canvas of the animation's size. Drawn onto a
// fully transparent canvas, every blend mode leaves the frame's own pixels, so it is decoded in place.
DecodeResult decode_first_frame(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                std::uint32_t height) {
  auto image = allocate_image(ImageFormat::WebP, width, height, ColorType::Rgba8, ColorType::Rgba8);
  if (!image) return std::unexpected(image.error());

  const WebPData data{bytes.data(), bytes.size()};
  const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) {
    // Parsing again and allowing a partial file tells data that ends early from damage.
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> partial(WebPDemuxPartial(&data, &state));
    if (state != WEBP_DEMUX_PARSE_ERROR && state != WEBP_DEMUX_DONE)
      return std::unexpected(end_of_data(ImageFormat::WebP));
    return std::unexpected(webp_error("malformed animation"));
  }
  WebPIterator frame{};
  if (WebPDemuxGetFrame(demux.get(), 1, &frame) == 0)
    return std::unexpected(webp_error("animation has no frame"));
  const auto release =
      std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)>(&frame, WebPDemuxReleaseIterator);

  if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
      std::uint64_t{static_cast<std::uint32_t>(frame.x_offset)} + static_cast<std::uint32_t>(frame.width) >
          width ||
      std::uint64_t{static_cast<std::uint32_t>(frame.y_offset)} + static_cast<std::uint32_t>(frame.height) >
          height) {
    return std::unexpected(webp_error("frame lies outside the canvas"));
  }
  const std::size_t stride = std::size_t{width} * 4;
  if (static_cast<std::uint32_t>(frame.width) != width ||
      static_cast<std::uint32_t>(frame.height) != height) {
    std::memset(image->samples.data(), 0, image->samples.size());
  }
  std::uint8_t* origin = image->samples.data() + static_cast<std::size_t>(frame.y_offset) * stride +
                         static_cast<std::size_t>(frame.x_offset) * 4;
  const std::size_t room = image->samples.size() - static_cast<std::size_t>(origin - image->samples.data());
  auto decoded = decode_into({frame.fragment.bytes, frame.fragment.size}, MODE_RGBA,
                             static_cast<std::uint32_t>(frame.width),
                             static_cast<std::uint32_t>(frame.height), origin, stride, room);
  if (!decoded) return std::unexpected(decoded.error());
  return image;
}

// True when each of `count` RGBA pixels has alpha 255. The pixels are ANDed together as words, in which
// an alpha byte stays 255 only if every one was: no branch, so the loop widens.
bool alpha_is_opaque(const std::uint8_t* rgba, std::size_t count) {
  std::uint32_t all = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, rgba + i * 4, 4);
    all &= pixel;
  }
  std::uint8_t bytes[4];
  std::memcpy(bytes, &all, 4);
  return bytes[3] == 255;
}

// The same over a whole picture, which is out of the cache by now, so its parts are read on several threads.
bool every_alpha_is_opaque(const std::uint8_t* rgba, std::size_t count) {
  std::atomic<bool> transparent{false};
  run_in_parts(count, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
    if (!alpha_is_opaque(rgba + begin * 4, end - begin)) transparent.store(true, std::memory_order_relaxed);
  });
  return !transparent.load(std::memory_order_relaxed);
}

// WebPBitstreamFeatures::format of a lossless bitstream.
constexpr int kLossless = 2;

// A lossless picture whose header says it has no alpha. The flag is only a hint: a colour-index transform
// whose indices run past its palette gives those pixels 0x00000000, transparent black, whatever it says.
// So the picture is decoded with its alpha, and stays RGBA when any alpha is below 255; only when every
// one is 255 is it opaque (and, kept as stored, RGB).
DecodeResult decode_lossless_without_alpha(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                           std::uint32_t height, Target target) {
  // The RGBA buffer is had on every route, so a bound on direct routes (DirectRouteBound) would save
  // nothing here: declined, the picture would be decoded into the same buffer again and copied to RGB.
  if (auto fits = check_budget(ImageFormat::WebP, width, height, ColorType::Rgb8); !fits)
    return std::unexpected(fits.error());
  const std::size_t count = std::size_t{width} * height;
  DecodedImage image{width, height, ColorType::Rgba8, PixelBuffer(count * 4)};
  if (image.samples.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::WebP, {}});
  const std::size_t stride = std::size_t{width} * 4;
  auto decoded =
      decode_into(bytes, MODE_RGBA, width, height, image.samples.data(), stride, image.samples.size());
  if (!decoded) return std::unexpected(decoded.error());
  const std::uint8_t* samples = image.samples.data();
  if (!every_alpha_is_opaque(samples, count)) {
    // Held as stored, the RGBA samples must fit the budget that the header's RGB was checked against.
    if (target == Target::Stored) {
      if (auto fits = check_budget(ImageFormat::WebP, width, height, ColorType::Rgba8); !fits)
        return std::unexpected(fits.error());
    }
    return image;
  }
  if (target == Target::Rgba8) {
    image.opaque = true;
    return image;
  }
  auto rgb = allocate_image(ImageFormat::WebP, width, height, ColorType::Rgb8, ColorType::Rgb8);
  if (!rgb) return std::unexpected(rgb.error());
  std::uint8_t* out = rgb->samples.data();
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(out + i * 3, samples + i * 4, 3);
  return rgb;
}

// The header's features, of a picture that has pixels.
std::expected<WebPBitstreamFeatures, ImageError> read_features(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(status_error(status));
  if (features.width <= 0 || features.height <= 0)
    return std::unexpected(webp_error("image has zero width or height"));
  return features;
}

}  // namespace

DecodeResult decode_webp(std::span<const std::uint8_t> bytes, Target target) {
  const auto read = read_features(bytes);
  if (!read) return std::unexpected(read.error());
  const WebPBitstreamFeatures& features = *read;
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  if (features.has_animation != 0) return decode_first_frame(bytes, width, height);
  if (features.has_alpha == 0 && features.format == kLossless)
    return decode_lossless_without_alpha(bytes, width, height, target);

  const ColorType stored = features.has_alpha != 0 ? ColorType::Rgba8 : ColorType::Rgb8;
  const ColorType output = target == Target::Rgba8 ? ColorType::Rgba8 : stored;
  auto image = allocate_image(ImageFormat::WebP, width, height, stored, output);
  if (!image) return std::unexpected(image.error());
  // A lossy file without alpha decoded as RGBA gets alpha 255, exactly what the RGBA conversion would add.
  const WEBP_CSP_MODE mode = output == ColorType::Rgba8 ? MODE_RGBA : MODE_RGB;
  const std::size_t stride = std::size_t{width} * bytes_per_pixel(output);
  auto decoded =
      decode_into(bytes, mode, width, height, image->samples.data(), stride, image->samples.size());
  if (!decoded) return std::unexpected(decoded.error());
  image->opaque = output == ColorType::Rgba8 && stored == ColorType::Rgb8;
  return image;
}

namespace {

struct IncrementalDeleter {
  void operator()(WebPIDecoder* idec) const { WebPIDelete(idec); }
};

std::uint64_t le32(const std::uint8_t* at) {
  return std::uint64_t{at[0]} | std::uint64_t{at[1]} << 8 | std::uint64_t{at[2]} << 16 |
         std::uint64_t{at[3]} << 24;
}

// Whether the file holds every byte that its RIFF header and the chunk of its bitstream say it has.
// libwebp's one-call decoder refuses a file cut short of either as data that ends early; the incremental
// decoder stops as soon as the picture is done, and would take a file cut in a chunk after the bitstream
// or in the bitstream's last bytes for whole.
bool holds_its_chunks(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kChunkHeader = 8;
  constexpr std::size_t kFileHeader = 12;  // "RIFF", its size, "WEBP"
  if (bytes.size() < kFileHeader || std::memcmp(bytes.data(), "RIFF", 4) != 0) return true;
  if (le32(bytes.data() + 4) > bytes.size() - kChunkHeader) return false;
  for (std::size_t at = kFileHeader; bytes.size() - at >= kChunkHeader;) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::uint64_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0)
      return size <= bytes.size() - at - kChunkHeader;
    const std::uint64_t next = at + kChunkHeader + size + (size & 1);
    // A chunk before the bitstream that runs past the end is the decoder's to report.
    if (next > bytes.size()) return true;
    at = static_cast<std::size_t>(next);
  }
  return true;
}

// Output rows made beside a decoder, on a thread of their own, from the input rows it has done so far:
// each time it reports more rows done, every output row whose input rows are all done is filtered while
// the decoder goes on with the next ones.
class FilterBeside {
 public:
  FilterBeside(const AreaFilter& filter, std::uint32_t out_height, std::uint64_t band_pixels, InputRows rows)
      : filter_(filter), out_height_(out_height), band_pixels_(band_pixels), rows_(std::move(rows)) {
    try {
      thread_ = std::jthread([this] { filter_rows(); });
    } catch (const std::system_error&) {
      // No thread to be had: the rows are filtered in finish(), once the decoder is done.
    }
  }
  FilterBeside(const FilterBeside&) = delete;
  FilterBeside& operator=(const FilterBeside&) = delete;
  ~FilterBeside() { stop(); }

  // Input rows [0, rows) are done: the decoder writes none of them again.
  void rows_done(std::uint32_t rows) {
    done_.store(rows, std::memory_order_release);
    done_.notify_one();
  }

  // Every one of the in_height input rows is done: makes the output rows left and waits for the filter.
  // True when every output row is made (false: the filter's rows could not be had).
  bool finish(std::uint32_t in_height) {
    rows_done(in_height);
    if (thread_.joinable()) {
      thread_.join();
    } else {
      filter_rows();
    }
    return made_ == out_height_;
  }

  // The decoder has failed: the filter stops where it is, so that the input rows can go.
  void stop() {
    if (!thread_.joinable()) return;
    rows_done(kStopped);
    thread_.join();
  }

 private:
  static constexpr std::uint32_t kStopped = UINT32_MAX;

  void filter_rows() {
    while (made_ < out_height_) {
      const std::uint32_t done = done_.load(std::memory_order_acquire);
      if (done == kStopped) return;
      std::uint32_t end = made_;
      while (end < out_height_ && filter_.end_row(end + 1) <= done)
        ++end;
      if (end == made_) {
        done_.wait(done, std::memory_order_acquire);
        continue;
      }
      if (!filter_.run(made_, end, band_pixels_, rows_, held_)) return;
      made_ = end;
    }
  }

  const AreaFilter& filter_;
  std::uint32_t out_height_;
  std::uint64_t band_pixels_;
  InputRows rows_;
  std::array<Rgba8Image, kFilterThreads> held_;  // the filter's threads' widened rows, run after run
  std::uint32_t made_ = 0;                       // output rows made; the filtering thread's own until joined
  std::atomic<std::uint32_t> done_{0};           // input rows done, or kStopped
  std::jthread thread_;                          // last: it starts once the rest is set
};

// The file goes to the incremental decoder in pieces, and between two the rows done so far go to the
// filter; the piece that follows `fed` of the file's `size` bytes. A lossy decoder that runs out of data
// mid-row takes up again at the macroblock it stopped at, so many pieces cost nothing measurable, and
// even ones keep the filter's share of the cores even. A lossless one goes back to the last of the points
// it keeps every few rows and decodes those rows again on each piece, so its pieces are few: each is half
// of what is left, which leaves the filter a short tail after the last.
std::size_t next_piece(std::size_t fed, std::size_t size, bool lossless) {
  constexpr std::size_t kLossyPieces = 64;
  constexpr std::size_t kLeastPiece = std::size_t{64} << 10;
  const std::size_t piece = lossless ? (size - fed) / 2 : size / kLossyPieces;
  return std::min(std::max(piece, kLeastPiece), size - fed);
}

// Decodes the still picture in `bytes` (width x height pixels, as its header says) by libwebp's
// incremental decoder as decode_into decodes it whole, into `out` (rows `stride` bytes apart, `size`
// bytes), telling `beside` after each piece of the file how many rows are done. The library's status:
// VP8_STATUS_SUSPENDED when it still wanted data at the end of the file.
VP8StatusCode decode_in_pieces(std::span<const std::uint8_t> bytes, bool lossless, WEBP_CSP_MODE mode,
                               std::uint32_t width, std::uint32_t height, std::uint8_t* out,
                               std::size_t stride, std::size_t size, FilterBeside& beside) {
  WebPDecoderConfig config;
  if (!configure_output(config, mode, out, stride, size)) return VP8_STATUS_INVALID_PARAM;
  VP8StatusCode status = VP8_STATUS_OUT_OF_MEMORY;
  {
    const std::unique_ptr<WebPIDecoder, IncrementalDeleter> idec(WebPIDecode(nullptr, 0, &config));
    if (idec) {
      status = VP8_STATUS_SUSPENDED;
      for (std::size_t fed = 0; status == VP8_STATUS_SUSPENDED && fed < bytes.size();) {
        fed += next_piece(fed, bytes.size(), lossless);
        // The whole file is in memory: the decoder reads the pieces where they lie, copying nothing.
        status = WebPIUpdate(idec.get(), bytes.data(), fed);
        int done = 0;
        int done_width = 0;
        int done_height = 0;
        // Rows are only handed on from a bitstream of the picture's size, whose rows are all in `out`.
        if (status == VP8_STATUS_SUSPENDED &&
            WebPIDecGetRGB(idec.get(), &done, &done_width, &done_height, nullptr) != nullptr && done > 0 &&
            done_width == static_cast<int>(width) && done_height == static_cast<int>(height)) {
          beside.rows_done(std::min(static_cast<std::uint32_t>(done), height));
        }
      }
    }
  }
  WebPFreeDecBuffer(&config.output);  // releases nothing but bookkeeping with external memory
  if (status == VP8_STATUS_OK &&
      (config.output.width != static_cast<int>(width) || config.output.height != static_cast<int>(height)))
    return VP8_STATUS_BITSTREAM_ERROR;
  return status;
}

// A still picture shown smaller, decoded by the incremental decoder while the filter makes the output
// rows beside it, with the colour types and the budget of the whole route: a lossy picture without alpha
// as the RGB it stores (widened a band at a time), the others as RGBA, a lossless one whose header says
// it has no alpha flagged opaque only when every alpha is 255 (see decode_lossless_without_alpha).
// Nothing when the incremental decoder fails: the whole route then gives what it gives for the file.
std::optional<DecodeResult> decode_still_fitted(std::span<const std::uint8_t> bytes,
                                                const WebPBitstreamFeatures& features, PictureSize shown) {
  const auto no_memory = [] {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::WebP, {}});
  };
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const bool lossless = features.format == kLossless;
  const bool rgb = features.has_alpha == 0 && !lossless;
  const bool find_opacity = features.has_alpha == 0 && lossless;
  const std::size_t count = std::size_t{width} * height;
  PixelBuffer samples;
  if (find_opacity) {
    if (auto fits = check_budget(ImageFormat::WebP, width, height, ColorType::Rgb8); !fits)
      return std::unexpected(fits.error());
    samples = PixelBuffer(count * 4);
    if (samples.data() == nullptr) return no_memory();
  } else {
    const ColorType color = rgb ? ColorType::Rgb8 : ColorType::Rgba8;
    auto image = allocate_image(ImageFormat::WebP, width, height, color, color);
    if (!image) return std::unexpected(image.error());
    samples = std::move(image->samples);
  }
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4), rgb};
  if (out.pixels.data() == nullptr) return no_memory();
  if (!holds_its_chunks(bytes)) return std::unexpected(end_of_data(ImageFormat::WebP));

  const std::size_t pixel_bytes = rgb ? 3 : 4;
  const std::size_t row_bytes = std::size_t{width} * pixel_bytes;
  const std::uint8_t* rows = samples.data();
  std::atomic<bool> transparent{false};
  const AreaFilter filter(width, height, out);
  VP8StatusCode status = VP8_STATUS_OK;
  bool made = false;
  {
    FilterBeside beside(
        filter, out.height, pixels_per_band(count, rgb ? kPixelsPerWidenedBand : kPixelsPerBand),
        [&](std::uint32_t first, std::uint32_t end, Rgba8Image& held) -> const std::uint8_t* {
          const std::uint8_t* band = rows + std::size_t{first} * row_bytes;
          const std::size_t pixels = std::size_t{end - first} * width;
          // The rows of two bands may overlap, which leaves the verdict as it is.
          if (find_opacity && !transparent.load(std::memory_order_relaxed) && !alpha_is_opaque(band, pixels))
            transparent.store(true, std::memory_order_relaxed);
          if (!rgb) return band;
          std::uint8_t* room = band_room(held, pixels);
          if (room != nullptr) widen_to_rgba8(ColorType::Rgb8, SampleOrder::Native, band, room, pixels);
          return room;
        });
    status = decode_in_pieces(bytes, lossless, rgb ? MODE_RGB : MODE_RGBA, width, height, samples.data(),
                              row_bytes, samples.size(), beside);
    if (status == VP8_STATUS_OK) made = beside.finish(height);
  }
  if (status != VP8_STATUS_OK) return std::nullopt;
  if (!made) return no_memory();
  if (find_opacity) out.opaque = !transparent.load(std::memory_order_relaxed);
  return as_decoded(std::move(out));
}

// The picture decoded whole, then filtered down, as the stored RGB for a lossy still picture without
// alpha and as RGBA otherwise, so that no whole RGBA copy of stored RGB is made.
DecodeResult decode_whole_fitted(std::span<const std::uint8_t> bytes, const WebPBitstreamFeatures& features,
                                 PictureSize shown) {
  const bool stored_rgb =
      features.has_animation == 0 && features.has_alpha == 0 && features.format != kLossless;
  auto decoded = decode_webp(bytes, stored_rgb ? Target::Stored : Target::Rgba8);
  if (!decoded) return decoded;
  Rgba8Image out = shrink_decoded(*decoded, shown);
  if (out.pixels.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::WebP, {}});
  return as_decoded(std::move(out));
}

}  // namespace

DecodeResult decode_webp_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full) {
  const auto read = read_features(bytes);
  if (!read) return std::unexpected(read.error());
  full = {static_cast<std::uint32_t>(read->width), static_cast<std::uint32_t>(read->height)};
  const PictureSize shown = shown_size(full.width, full.height, fit);
  if (shown.width == full.width && shown.height == full.height) return decode_webp(bytes, Target::Rgba8);
  // An animation's first frame is drawn on its canvas whole.
  if (read->has_animation == 0) {
    if (auto made = decode_still_fitted(bytes, *read, shown)) return std::move(*made);
  }
  return decode_whole_fitted(bytes, *read, shown);
}

}  // namespace vistrel::imaging::detail
