#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include <spng.h>

#include "area_filter.hpp"
#include "decoder.hpp"
#include "decoders/png_direct.hpp"
#include "decoders/png_image_data.hpp"
#include "decoders/png_picture.hpp"

// Two routes: libspng, the canonical one, and for RGBA8 output of a picture that is not interlaced the
// direct one (png_direct.hpp), which inflates through libdeflate, about twice as fast as the zlib inside
// libspng. Both read only the chunks the picture needs, after one walk over the file has judged them
// (png_picture.hpp), and both hold the image data to the same rule (png_image_data.hpp).

namespace vistrel::imaging::detail {
namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

ImageError error_of(int code) {
  const char* text = spng_strerror(code);
  switch (code) {
    case SPNG_IO_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EOF:
      return {ErrorKind::Io, ImageFormat::Png, text};
    case SPNG_EMEM:
      return {ErrorKind::MemoryLimit, ImageFormat::Png, {}};
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
      return {ErrorKind::DimensionLimit, ImageFormat::Png, {}};
    default:
      return format_error(ImageFormat::Png, text);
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

// The library reads the picture's own chunks (picture_pieces) one piece after the other.
struct Pieces {
  std::array<std::span<const std::uint8_t>, 5> pieces;
  std::size_t piece = 0;
  std::size_t offset = 0;
};

int read_pieces(spng_ctx* /*ctx*/, void* user, void* dest, std::size_t length) {
  auto& in = *static_cast<Pieces*>(user);
  auto* to = static_cast<std::uint8_t*>(dest);
  while (length > 0) {
    if (in.piece == in.pieces.size()) return SPNG_IO_EOF;
    const auto piece = in.pieces[in.piece];
    const std::size_t count = std::min(length, piece.size() - in.offset);
    if (count > 0) std::memcpy(to, piece.data() + in.offset, count);
    to += count;
    length -= count;
    in.offset += count;
    if (in.offset == piece.size()) {
      ++in.piece;
      in.offset = 0;
    }
  }
  return 0;
}

// The canonical decoder over the picture's chunks, with the header and the chunks up to the image data
// read (and judged), and what it makes of them.
struct Canonical {
  Pieces pieces;
  Context ctx;
  spng_ihdr ihdr{};
  Layout stored{};
};

std::expected<void, ImageError> open_canonical(const PngPicture& picture, Canonical& c) {
  c.pieces.pieces = picture_pieces(picture);
  c.ctx.reset(spng_ctx_new(0));
  if (!c.ctx) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  // Every CRC the library meets was checked by the walk over the file, and the image data's Adler-32 is
  // checked with the stream (check_png_image_data), which the library leaves unread past the rows.
  spng_set_crc_action(c.ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  if (const int rc = spng_set_png_stream(c.ctx.get(), read_pieces, &c.pieces)) {
    return std::unexpected(error_of(rc));
  }
  if (const int rc = spng_get_ihdr(c.ctx.get(), &c.ihdr)) return std::unexpected(error_of(rc));
  // Refuse what is too large already from IHDR, before the chunks up to the image data are read; tRNS
  // can only widen the stored type, and the exact check follows once it is known.
  if (auto fits =
          check_budget(ImageFormat::Png, c.ihdr.width, c.ihdr.height, stored_layout(c.ihdr, false).color);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  if (picture.image.empty()) return std::unexpected(png_image_data_error(picture));
  // Reading tRNS makes the library read every chunk up to the first IDAT.
  spng_trns trns{};
  const int trns_rc = spng_get_trns(c.ctx.get(), &trns);
  if (trns_rc != 0 && trns_rc != SPNG_ECHUNKAVAIL) return std::unexpected(error_of(trns_rc));
  c.stored = stored_layout(c.ihdr, trns_rc == 0);
  return {};
}

DecodeResult decode_canonical(const PngPicture& picture, Canonical& c, Target target) {
  if (auto whole = check_png_image_data(picture); !whole) return std::unexpected(std::move(whole.error()));
  // The direct RGBA8 format expands grey, palette and tRNS exactly as to_rgba8 would; 16-bit files keep
  // their stored type so that the rounding stays to_rgba8's.
  const bool direct = target == Target::Rgba8 && bytes_per_sample(c.stored.color) == 1;
  const Layout layout = direct ? Layout{ColorType::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS} : c.stored;
  auto image = allocate_image(ImageFormat::Png, c.ihdr.width, c.ihdr.height, c.stored.color, layout.color);
  if (!image) return image;
  std::size_t needed = 0;
  if (const int rc = spng_decoded_image_size(c.ctx.get(), layout.fmt, &needed)) {
    return std::unexpected(error_of(rc));
  }
  if (needed != image->samples.size()) {
    return std::unexpected(format_error(ImageFormat::Png, "unexpected decoded image size"));
  }
  switch (const int rc =
              spng_decode_image(c.ctx.get(), image->samples.data(), needed, layout.fmt, layout.flags)) {
    case 0:
      break;
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
    case SPNG_EFILTER:
      return std::unexpected(png_image_data_error(picture));
    case SPNG_EMEM:
      return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
    default:
      return std::unexpected(error_of(rc));
  }
  image->opaque = direct && !has_alpha(c.stored.color);
  return image;
}

}  // namespace

namespace {

// The picture whole, once its chunks are read and the canonical decoder opened on them.
DecodeResult decode_opened(const PngPicture& picture, Canonical& canonical, Target target) {
  if (target == Target::Rgba8 && canonical.ihdr.interlace_method == 0) {
    auto image = allocate_image(ImageFormat::Png, canonical.ihdr.width, canonical.ihdr.height,
                                canonical.stored.color, ColorType::Rgba8);
    if (!image) return image;
    const auto written = decode_png_direct(picture, {image->samples.data(), image->samples.size()});
    if (written && *written) {
      image->opaque = !has_alpha(canonical.stored.color);
      return image;
    }
    if (!written && written.error().kind != ErrorKind::MemoryLimit) return std::unexpected(written.error());
    // The stream holds more than the rows, which the canonical route passes over; or the whole stream
    // could not be had beside the picture, where the canonical route holds a few rows of it at a time.
  }
  return decode_canonical(picture, canonical, target);
}

}  // namespace

DecodeResult decode_png(std::span<const std::uint8_t> bytes, Target target) {
  const auto picture = read_png_picture(bytes);
  if (!picture) return std::unexpected(picture.error());
  Canonical canonical;
  if (auto opened = open_canonical(*picture, canonical); !opened) return std::unexpected(opened.error());
  return decode_opened(*picture, canonical, target);
}

DecodeResult decode_png_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full) {
  const auto picture = read_png_picture(bytes);
  if (!picture) return std::unexpected(picture.error());
  Canonical canonical;
  if (auto opened = open_canonical(*picture, canonical); !opened) return std::unexpected(opened.error());
  full = {canonical.ihdr.width, canonical.ihdr.height};
  const PictureSize shown = shown_size(full.width, full.height, fit);
  if (shown.width == full.width && shown.height == full.height)
    return decode_opened(*picture, canonical, Target::Rgba8);
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4),
                 !has_alpha(canonical.stored.color)};
  if (out.pixels.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  if (canonical.ihdr.interlace_method == 0) {
    const auto written = decode_png_direct_fitted(*picture, out);
    if (written && *written) return as_decoded(std::move(out));
    if (!written && written.error().kind != ErrorKind::MemoryLimit) return std::unexpected(written.error());
    // As for the whole picture, the canonical route takes what the direct one leaves: the stored colour
    // type, widened a band at a time into the filter.
  }
  out = {};
  auto stored = decode_canonical(*picture, canonical, Target::Stored);
  if (!stored) return stored;
  Rgba8Image image = shrink_decoded(*stored, shown);
  if (image.pixels.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Png, {}});
  return as_decoded(std::move(image));
}

}  // namespace vistrel::imaging::detail
