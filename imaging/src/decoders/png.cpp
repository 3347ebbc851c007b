#include <memory>
#include <utility>

#include <spng.h>

#include "decoder.hpp"
#include "png_chunks.hpp"
#include "png_plain.hpp"
#include "png_rows.hpp"

namespace vistrel::imaging::detail {
namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// Ancillary chunks (text, ICC profiles, EXIF, unknown chunks) are held in memory by the library; these
// caps keep a hostile file from making it allocate much beside the picture itself.
constexpr std::size_t kChunkSizeLimit = std::size_t{64} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

ImageError error_of(int code) {
  const char* text = spng_strerror(code);
  switch (code) {
    case SPNG_IO_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EOF:
      return {ErrorKind::Io, ImageFormat::Png, text};
    case SPNG_EMEM:
      return {ErrorKind::MemoryLimit, ImageFormat::Png, {}};
    case SPNG_ECHUNK_LIMITS:
      return format_error(ImageFormat::Png, "metadata chunks exceed the limits of 1000 chunks and 64 MiB");
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
      return {ErrorKind::DimensionLimit, ImageFormat::Png, {}};
    default:
      return format_error(ImageFormat::Png, text);
  }
}

// Failures that come from an ancillary chunk the picture does not need: its count, size or content.
bool unneeded_chunk_failure(int code) {
  switch (code) {
    case SPNG_ECHUNK_LIMITS:
    case SPNG_ECHUNK_POS:
    case SPNG_EDUP_CHRM:
    case SPNG_EDUP_GAMA:
    case SPNG_EDUP_ICCP:
    case SPNG_EDUP_SBIT:
    case SPNG_EDUP_SRGB:
    case SPNG_EDUP_BKGD:
    case SPNG_EDUP_HIST:
    case SPNG_EDUP_PHYS:
    case SPNG_EDUP_TIME:
    case SPNG_EDUP_OFFS:
    case SPNG_EDUP_EXIF:
    case SPNG_ECHRM:
    case SPNG_EGAMA:
    case SPNG_EICCP_NAME:
    case SPNG_EICCP_COMPRESSION_METHOD:
    case SPNG_ESBIT:
    case SPNG_ESRGB:
    case SPNG_ETEXT:
    case SPNG_ETEXT_KEYWORD:
    case SPNG_EZTXT:
    case SPNG_EZTXT_COMPRESSION_METHOD:
    case SPNG_EITXT:
    case SPNG_EITXT_COMPRESSION_FLAG:
    case SPNG_EITXT_COMPRESSION_METHOD:
    case SPNG_EITXT_LANG_TAG:
    case SPNG_EITXT_TRANSLATED_KEY:
    case SPNG_EBKGD_NO_PLTE:
    case SPNG_EBKGD_PLTE_IDX:
    case SPNG_EHIST_NO_PLTE:
    case SPNG_EPHYS:
    case SPNG_ESPLT_NAME:
    case SPNG_ESPLT_DUP_NAME:
    case SPNG_ESPLT_DEPTH:
    case SPNG_ETIME:
    case SPNG_EOFFS:
    case SPNG_EEXIF:
      return true;
    default:
      return false;
  }
}

// How the library is asked for the stored colour type, and what that type is.
struct Layout {
  ColorType color;
  int fmt;
  int flags;
};

Layout stored_layout(const spng_ihdr& ihdr, bool has_trns) {
  const bool wide = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns)
        return wide ? Layout{ColorType::La16, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                    : Layout{ColorType::La8, SPNG_FMT_GA8, SPNG_DECODE_TRNS};
      // G8 also widens 1, 2 and 4-bit samples to 8 bits.
      return wide ? Layout{ColorType::L16, SPNG_FMT_PNG, 0} : Layout{ColorType::L8, SPNG_FMT_G8, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return {wide ? ColorType::La16 : ColorType::La8, SPNG_FMT_PNG, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns)
        return wide ? Layout{ColorType::Rgba16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                    : Layout{ColorType::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS};
      return wide ? Layout{ColorType::Rgb16, SPNG_FMT_PNG, 0} : Layout{ColorType::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_INDEXED:
      if (has_trns) return {ColorType::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS};
      return {ColorType::Rgb8, SPNG_FMT_RGB8, 0};
    default:  // SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; the library has already refused any other value
      return wide ? Layout{ColorType::Rgba16, SPNG_FMT_RGBA16, 0}
                  : Layout{ColorType::Rgba8, SPNG_FMT_RGBA8, 0};
  }
}

// libpng's row interface turns 16-bit and 8-bit RGBA files into RGBA8 faster than this library plus
// to_rgba8, with the same pixels; the others are as fast either way and stay with this library.
bool rows_route(const spng_ihdr& ihdr, ColorType stored) {
  return ihdr.interlace_method == 0 && (ihdr.bit_depth == 16 || stored == ColorType::Rgba8);
}

// Plain files (see read_png_plain) are inflated whole by libdeflate, which is about twice as fast as
// the zlib inside either library; anything else that route meets is left to the ones below.
bool plain_route(const spng_ihdr& ihdr, bool has_trns) {
  return ihdr.interlace_method == 0 && (ihdr.bit_depth == 8 || ihdr.bit_depth == 16) &&
         ihdr.color_type != SPNG_COLOR_TYPE_INDEXED && !has_trns;
}

// One decode of `bytes`; `failed` is set to the library's code when the library refused the file.
DecodeResult decode_png_bytes(std::span<const std::uint8_t> bytes, Target target, int& failed) {
  const auto refuse = [&failed](int rc) {
    failed = rc;
    return std::unexpected(error_of(rc));
  };
  const Context ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
  // A damaged header, palette or image data chunk is an error; a damaged text or metadata chunk is
  // dropped and the picture still shown.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (const int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) {
    return refuse(rc);
  }

  spng_ihdr ihdr{};
  if (const int rc = spng_get_ihdr(ctx.get(), &ihdr)) return refuse(rc);
  // Refuse what is too large already from IHDR, before the chunks up to the image data are read; tRNS
  // can only widen the stored type, and the exact check follows once it is known.
  if (auto fits = check_budget(ImageFormat::Png, ihdr.width, ihdr.height, stored_layout(ihdr, false).color);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // Reading tRNS makes the library read every chunk up to the first IDAT, which is needed anyway.
  spng_trns trns{};
  const int trns_rc = spng_get_trns(ctx.get(), &trns);
  if (trns_rc != 0 && trns_rc != SPNG_ECHUNKAVAIL) return refuse(trns_rc);

  const Layout stored = stored_layout(ihdr, trns_rc == 0);
  const bool plain = plain_route(ihdr, trns_rc == 0);
  const bool rows = rows_route(ihdr, stored.color);
  if (target == Target::Rgba8 && (plain || rows)) {
    auto image = allocate_image(ImageFormat::Png, ihdr.width, ihdr.height, stored.color, ColorType::Rgba8);
    if (!image) return image;
    std::uint8_t* out = image->samples.data();
    const std::size_t size = image->samples.size();
    if ((plain && read_png_plain(bytes, out, size)) || (rows && read_png_rgba8(bytes, out, size))) {
      image->opaque = !has_alpha(stored.color);
      return image;
    }
    // Anything unusual is decided below, with the texts this decoder gives.
  }
  // The direct route asks the library for RGBA8, which expands grey, palette and tRNS exactly as
  // to_rgba8 would; 16-bit files keep their stored type so that the rounding stays to_rgba8's.
  const bool direct = target == Target::Rgba8 && bytes_per_sample(stored.color) == 1;
  const Layout layout = direct ? Layout{ColorType::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS} : stored;

  auto image = allocate_image(ImageFormat::Png, ihdr.width, ihdr.height, stored.color, layout.color);
  if (!image) return image;

  std::size_t needed = 0;
  if (const int rc = spng_decoded_image_size(ctx.get(), layout.fmt, &needed)) {
    return refuse(rc);
  }
  if (needed != image->samples.size()) {
    return std::unexpected(format_error(ImageFormat::Png, "unexpected decoded image size"));
  }
  if (const int rc = spng_decode_image(ctx.get(), image->samples.data(), needed, layout.fmt, layout.flags)) {
    return refuse(rc);
  }
  // The image data's last CRC comes after the end of its zlib stream, so the decoder has not looked at
  // it yet; reading the chunks after the image checks it before it reads the next chunk. A file that
  // simply ends there, or whose later metadata is refused, has lost no pixel and is still shown.
  if (const int rc = spng_decode_chunks(ctx.get());
      rc != 0 && rc != SPNG_IO_EOF && rc != SPNG_EOF && !unneeded_chunk_failure(rc)) {
    return refuse(rc);
  }
  image->opaque = direct && !has_alpha(stored.color);
  return image;
}

}  // namespace

DecodeResult decode_png(std::span<const std::uint8_t> bytes, Target target) {
  int failed = 0;
  auto image = decode_png_bytes(bytes, target, failed);
  if (image || !unneeded_chunk_failure(failed)) return image;
  // The library keeps every text and metadata chunk it reads, within limits that guard against files
  // made of them; a picture must not fail on chunks it does not need, so it is decoded again from the
  // chunks it does need alone.
  const PixelBuffer needed = png_picture_chunks(bytes);
  if (needed.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  int ignored = 0;
  return decode_png_bytes(needed.bytes(), target, ignored);
}

}  // namespace vistrel::imaging::detail
