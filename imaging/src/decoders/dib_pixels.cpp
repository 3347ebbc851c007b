#include <bit>
#include <cstring>

#include "area_filter.hpp"
#include "bit_fields.hpp"
#include "byte_reader.hpp"
#include "decoders/dib.hpp"
#include "widen.hpp"

namespace vistrel::imaging::detail {
namespace {

std::uint64_t row_stride(std::uint32_t width, std::uint32_t bits) {
  return (std::uint64_t{width} * bits + 31) / 32 * 4;
}

// Writes one row of stored pixels as `channels`-byte RGB(A) pixels. Gives whether any alpha was non-zero.
bool convert_row(const DibInfo& info, const std::uint8_t* src, std::uint8_t* dst, std::size_t channels,
                 const std::array<BitField, 4>& fields) {
  const auto put = [&](std::uint32_t x, const std::uint8_t* rgb) {
    std::memcpy(dst + std::size_t{x} * channels, rgb, 3);
    if (channels == 4) dst[std::size_t{x} * 4 + 3] = 255;
  };
  bool any_alpha = false;
  switch (info.bit_count) {
    case 1:
    case 4:
    case 8: {
      const unsigned bits = info.bit_count;
      const unsigned per_byte = 8 / bits;
      const unsigned value_mask = (1U << bits) - 1;
      for (std::uint32_t x = 0; x < info.width; ++x) {
        const unsigned shift = (per_byte - 1 - x % per_byte) * bits;
        const unsigned index = (src[x / per_byte] >> shift) & value_mask;
        put(x, info.palette[index].data());
      }
      break;
    }
    case 24:
      if (channels == 4) {
        widen_bgr8_to_rgba8(src, dst, info.width);
        break;
      }
      for (std::uint32_t x = 0; x < info.width; ++x) {
        const std::uint8_t* p = src + std::size_t{x} * 3;
        const std::uint8_t rgb[3] = {p[2], p[1], p[0]};
        put(x, rgb);
      }
      break;
    default: {  // 16 or 32 bits through the channel masks
      const std::size_t size = info.bit_count / 8;
      const bool has_alpha = fields[3].max != 0;
      for (std::uint32_t x = 0; x < info.width; ++x) {
        const std::uint8_t* p = src + std::size_t{x} * size;
        std::uint32_t pixel = p[0] | (std::uint32_t{p[1]} << 8);
        if (size == 4) pixel |= (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
        const std::uint8_t rgb[3] = {fields[0].scaled(pixel), fields[1].scaled(pixel),
                                     fields[2].scaled(pixel)};
        put(x, rgb);
        if (has_alpha && channels == 4) {
          const std::uint8_t alpha = fields[3].scaled(pixel);
          dst[std::size_t{x} * 4 + 3] = alpha;
          any_alpha = any_alpha || alpha != 0;
        }
      }
      break;
    }
  }
  return any_alpha;
}

// Applies the icon's 1-bit mask (rows padded to 4 bytes, in the same row order as the picture): a set
// bit makes the pixel transparent.
std::expected<void, ImageError> apply_icon_mask(const DibInfo& info, ByteReader& in, std::uint8_t* out,
                                                ImageFormat format) {
  const std::uint64_t stride = row_stride(info.width, 1);
  const auto mask = in.take(static_cast<std::size_t>(stride * info.height));
  if (in.truncated()) return std::unexpected(end_of_data(format));
  for (std::uint32_t row = 0; row < info.height; ++row) {
    const std::uint8_t* bits = mask.data() + row * stride;
    const std::uint32_t out_row = info.top_down ? row : info.height - 1 - row;
    std::uint8_t* dst = out + std::size_t{out_row} * info.width * 4;
    for (std::uint32_t x = 0; x < info.width; ++x) {
      const bool clear = ((bits[x / 8] >> (7 - x % 8)) & 1) != 0;
      dst[std::size_t{x} * 4 + 3] = clear ? 0 : 255;
    }
  }
  return {};
}

}  // namespace

namespace {

// What every decode of a DIB's picture first reads and checks: its header, the layout of its pixels, and
// that they lie within the data and the budget.
struct DibLayout {
  DibInfo info;
  std::array<BitField, 4> fields;
  bool rle = false;
  bool alpha = false;  // the stored picture is Rgba8
  std::size_t start = 0;
  std::uint64_t stride = 0;
};

std::expected<DibLayout, ImageError> read_layout(std::span<const std::uint8_t> dib,
                                                 std::optional<std::size_t> pixel_offset, DibUse use,
                                                 ImageFormat format) {
  auto info = read_dib_info(dib, use, format, pixel_offset);
  if (!info) return std::unexpected(info.error());
  DibLayout layout{*info, {}, false, false, 0, 0};
  layout.rle = info->compression == kBiRle4 || info->compression == kBiRle8;
  if (layout.rle && use == DibUse::Icon) {
    return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, format, "RLE compression in an icon"});
  }
  layout.fields = {bit_field(info->masks[0]), bit_field(info->masks[1]), bit_field(info->masks[2]),
                   bit_field(info->masks[3])};
  layout.alpha = use == DibUse::Icon || layout.rle || layout.fields[3].max != 0;
  layout.start = pixel_offset.value_or(info->packed_pixels_at);
  if (layout.start < info->palette_at) {
    return std::unexpected(format_error(format, "pixel data offset inside the header"));
  }
  if (auto fits =
          check_budget(format, info->width, info->height, layout.alpha ? ColorType::Rgba8 : ColorType::Rgb8);
      !fits)
    return std::unexpected(fits.error());
  const ByteReader in(dib, layout.start);
  layout.stride = row_stride(info->width, info->bit_count);
  if (!layout.rle && (in.truncated() || layout.stride * info->height > in.remaining())) {
    return std::unexpected(end_of_data(format));
  }
  return layout;
}

}  // namespace

DecodeResult decode_dib(std::span<const std::uint8_t> dib, std::optional<std::size_t> pixel_offset,
                        DibUse use, Target target, ImageFormat format) {
  auto layout = read_layout(dib, pixel_offset, use, format);
  if (!layout) return std::unexpected(layout.error());
  const DibInfo* info = &layout->info;
  const auto& fields = layout->fields;
  const bool rle = layout->rle;
  const bool alpha = layout->alpha;
  const ColorType stored = alpha ? ColorType::Rgba8 : ColorType::Rgb8;
  const ColorType output = target == Target::Rgba8 ? ColorType::Rgba8 : stored;
  const std::size_t channels = output == ColorType::Rgba8 ? 4 : 3;
  ByteReader in(dib, layout->start);
  const std::uint64_t stride = layout->stride;

  auto image = allocate_image(format, info->width, info->height, stored, output);
  if (!image) return image;
  image->opaque = !alpha;
  std::uint8_t* out = image->samples.data();
  if (rle) {
    // The coding may leave most of the picture unset; a zeroed buffer makes that part free.
    image->samples = PixelBuffer::zeroed(image->samples.size());
    if (image->samples.data() == nullptr)
      return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
    out = image->samples.data();
    if (auto ok = decode_dib_rle(*info, in.rest(), out, channels, format); !ok) {
      return std::unexpected(ok.error());
    }
    return image;
  }

  const std::size_t out_stride = std::size_t{info->width} * channels;
  const auto rows = in.take(static_cast<std::size_t>(stride * info->height));
  bool any_alpha = false;
  for (std::uint32_t row = 0; row < info->height; ++row) {
    const std::uint32_t out_row = info->top_down ? row : info->height - 1 - row;
    any_alpha |= convert_row(*info, rows.data() + row * stride, out + out_row * out_stride, channels, fields);
  }
  // An icon without real alpha (fewer than 32 bits, or alpha bytes that are all zero) takes its
  // transparency from the mask. A file whose alpha mask selects only zeros was written by a tool that
  // set the mask without filling the channel: it is shown opaque rather than not at all.
  if (use == DibUse::Icon && !any_alpha) {
    if (auto ok = apply_icon_mask(*info, in, out, format); !ok) return std::unexpected(ok.error());
  } else if (use == DibUse::File && alpha && !any_alpha) {
    for (std::size_t i = 3; i < image->samples.size(); i += 4)
      out[i] = 255;
    image->opaque = true;
  }
  return image;
}

DecodeResult decode_dib_fitted(std::span<const std::uint8_t> dib, std::optional<std::size_t> pixel_offset,
                               Fit fit, PictureSize& full, ImageFormat format) {
  auto layout = read_layout(dib, pixel_offset, DibUse::File, format);
  if (!layout) return std::unexpected(layout.error());
  const DibInfo& info = layout->info;
  full = {info.width, info.height};
  const PictureSize shown = shown_size(full.width, full.height, fit);
  const bool smaller = shown.width != full.width || shown.height != full.height;
  // Run-length coded rows and rows with alpha are not known to be final until the last is decoded; they
  // are decoded whole, in the stored colour type when they are filtered down.
  if (!smaller || layout->rle || layout->alpha) {
    auto image =
        decode_dib(dib, pixel_offset, DibUse::File, smaller ? Target::Stored : Target::Rgba8, format);
    if (!image || !smaller) return image;
    Rgba8Image out = shrink_decoded(*image, shown);
    if (out.pixels.data() == nullptr) return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
    return as_decoded(std::move(out));
  }
  // The rows are all in memory: each of the filter's threads widens the rows of its band itself, top
  // to bottom whatever order the file keeps them in, into a buffer it keeps from band to band.
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4), true};
  if (out.pixels.data() == nullptr) return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
  const AreaFilter filter(info.width, info.height, out);
  const std::uint8_t* rows = dib.data() + layout->start;
  const std::size_t row_bytes = std::size_t{info.width} * 4;
  const bool made = filter.run(
      0, out.height, pixels_per_band(std::uint64_t{info.width} * info.height, kPixelsPerWidenedBand),
      [&](std::uint32_t first, std::uint32_t end, Rgba8Image& held) -> const std::uint8_t* {
        std::uint8_t* room = band_room(held, std::size_t{end - first} * info.width);
        for (std::uint32_t y = first; room != nullptr && y < end; ++y) {
          const std::uint32_t stored_row = info.top_down ? y : info.height - 1 - y;
          convert_row(info, rows + stored_row * layout->stride, room + std::size_t{y - first} * row_bytes, 4,
                      layout->fields);
        }
        return room;
      });
  if (!made) return std::unexpected(ImageError{ErrorKind::MemoryLimit, format, {}});
  return as_decoded(std::move(out));
}

}  // namespace vistrel::imaging::detail
