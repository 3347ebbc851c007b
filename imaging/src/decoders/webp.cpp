#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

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

// Decodes one VP8/VP8L bitstream (with its ALPH chunk, if any) of width x height pixels as RGB or RGBA
// straight into `out`, whose rows are `stride` bytes apart. A bitstream of any other size is refused,
// so that every pixel the caller expects is written.
std::expected<void, ImageError> decode_into(std::span<const std::uint8_t> stream, WEBP_CSP_MODE mode,
                                            std::uint32_t width, std::uint32_t height, std::uint8_t* out,
                                            std::size_t stride, std::size_t size) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return std::unexpected(webp_error("library version mismatch"));
  config.output.colorspace = mode;
  // The library's own worker thread filters one row of macroblocks while the next is decoded; the
  // pixels are the same as on one thread.
  config.options.use_threads = 1;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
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
// an alpha byte stays 255 only if every one was: no branch, so the loop widens. A large picture is out of
// the cache by now, so its parts are read on several threads.
bool every_alpha_is_opaque(const std::uint8_t* rgba, std::size_t count) {
  std::atomic<bool> transparent{false};
  run_in_parts(count, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
    std::uint32_t all = 0xFFFFFFFFU;
    for (std::size_t i = begin; i < end; ++i) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, rgba + i * 4, 4);
      all &= pixel;
    }
    std::uint8_t bytes[4];
    std::memcpy(bytes, &all, 4);
    if (bytes[3] != 255) transparent.store(true, std::memory_order_relaxed);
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

}  // namespace

DecodeResult decode_webp(std::span<const std::uint8_t> bytes, Target target) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(status_error(status));
  if (features.width <= 0 || features.height <= 0)
    return std::unexpected(webp_error("image has zero width or height"));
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

}  // namespace vistrel::imaging::detail
