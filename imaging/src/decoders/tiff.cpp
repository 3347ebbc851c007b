#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Imath/half.h>
#include <tiffio.h>

#include "area_filter.hpp"
#include "decoder.hpp"
#include "decoders/tiff_deflate.hpp"
#include "widen.hpp"

namespace vistrel::imaging::detail {
namespace {

// The file's bytes as libtiff's client I/O sees them, plus the first error libtiff reported on it.
struct Source {
  std::span<const std::uint8_t> bytes;
  std::uint64_t offset = 0;
  std::string error;
  // libtiff's JPEG codec only warns when a strip's JPEG is smaller than the strip, and then reports the
  // whole strip as read with most of it never written: such a read must count as failed.
  bool short_jpeg = false;
  // A read asked for bytes beyond the end: a failure after it is the file ending early.
  bool ran_out = false;
};

Source& source_of(thandle_t handle) {
  return *static_cast<Source*>(handle);
}

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t wanted) {
  Source& source = source_of(handle);
  if (wanted > 0 && (source.offset > source.bytes.size() ||
                     static_cast<std::uint64_t>(wanted) > source.bytes.size() - source.offset)) {
    source.ran_out = true;
  }
  if (wanted <= 0 || source.offset >= source.bytes.size()) return 0;
  const auto count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), source.bytes.size() - source.offset);
  std::memcpy(out, source.bytes.data() + source.offset, count);
  source.offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t /*handle*/, void* /*data*/, tmsize_t /*size*/) {
  return -1;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  Source& source = source_of(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source.offset;
  if (whence == SEEK_END) base = source.bytes.size();
  // Offsets arrive as unsigned; a relative move backwards wraps, which the sum undoes.
  source.offset = base + offset;
  return source.offset;
}

int close_proc(thandle_t /*handle*/) {
  return 0;
}

toff_t size_proc(thandle_t handle) {
  return source_of(handle).bytes.size();
}

// No mapping: every byte libtiff takes passes through read_proc, which is how a file that ends early is
// told from a damaged one (libtiff checks a mapping's bounds itself and words each case differently).
// The copy is of compressed data only; uncompressed strips are read straight into the picture.
int map_proc(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) {
  return 0;
}

void unmap_proc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// libtiff formats its messages printf-style; the attribute lets the compiler check that use.
__attribute__((format(printf, 4, 0))) int on_error(TIFF* /*tif*/, void* user_data, const char* /*module*/,
                                                   const char* format, va_list args) {
  auto& source = *static_cast<Source*>(user_data);
  if (source.error.empty()) {
    char text[512];
    (void)std::vsnprintf(text, sizeof text, format, args);
    source.error = text;
  }
  return 1;  // handled: the process-wide handler, which prints, is not called
}

__attribute__((format(printf, 4, 0))) int on_warning(TIFF* /*tif*/, void* user_data, const char* module,
                                                     const char* format, va_list args) {
  if (module == nullptr || std::strcmp(module, "JPEGPreDecode") != 0) return 1;
  auto& source = *static_cast<Source*>(user_data);
  source.short_jpeg = true;
  if (source.error.empty()) {
    char text[512];
    (void)std::vsnprintf(text, sizeof text, format, args);
    source.error = text;
  }
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// libtiff's first message, as a read error when the file ended before what libtiff asked of it. Its RGBA
// reader words the layouts it has no conversion for (sample sizes, photometric interpretations) as
// "Sorry, can not handle ...": features this layer does not read, not damage.
ImageError tiff_error(const Source& source, const char* fallback) {
  std::string text = source.error.empty() ? std::string(fallback) : source.error;
  if (source.ran_out) return {ErrorKind::Io, ImageFormat::Tiff, std::move(text)};
  constexpr std::string_view kCannotHandle = "Sorry, can not handle ";
  if (text.starts_with(kCannotHandle))
    return {ErrorKind::UnsupportedFeature, ImageFormat::Tiff, text.substr(kCannotHandle.size())};
  return format_error(ImageFormat::Tiff, std::move(text));
}

// A compression that this build of libtiff has no codec for (such as JPEG 2000, which it does not know)
// is a feature this layer does not read.
std::expected<void, ImageError> check_codec(std::uint16_t compression) {
  if (TIFFIsCODECConfigured(compression) != 0) return {};
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, ImageFormat::Tiff,
                                    codec != nullptr ? std::string(codec->name) + " compression"
                                                     : "compression " + std::to_string(compression)});
}

// The tags that decide how the first picture is read.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t photometric = 0xFFFF;  // none given
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  std::uint16_t extra_count = 0;
  std::uint16_t first_extra = EXTRASAMPLE_UNSPECIFIED;
};

Layout read_layout(TIFF* tif) {
  Layout layout;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &layout.orientation);
  std::uint16_t* extras = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &layout.extra_count, &extras);
  if (layout.extra_count > 0 && extras != nullptr) layout.first_extra = extras[0];
  return layout;
}

// How one pixel's samples lie in the file, interleaved: how many, how wide, and whether they are floats.
struct Samples {
  std::size_t channels = 1;
  std::size_t bytes = 1;  // of one sample
  bool floats = false;
  std::size_t pixel_bytes() const { return channels * bytes; }
};

// The pictures read sample for sample as stored: 8 or 16-bit unsigned or 16, 32 or 64-bit float,
// interleaved grey or RGB, with at most one extra sample, taken as alpha. Integer samples keep their
// colour type; floats become Rgb32F or Rgba32F, grey copied into red, green and blue. Nothing for every
// other layout.
struct DirectLayout {
  Samples samples;
  ColorType color;
};

std::optional<DirectLayout> direct_layout(const Layout& l) {
  const bool floats =
      l.sample_format == SAMPLEFORMAT_IEEEFP && (l.bits == 16 || l.bits == 32 || l.bits == 64);
  const bool integers = l.sample_format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16);
  if (!(floats || integers) || l.planar != PLANARCONFIG_CONTIG) return std::nullopt;
  const Samples samples{l.samples, std::size_t{l.bits} / 8, floats};
  const auto pick = [&](ColorType narrow, ColorType wide, ColorType real) {
    return DirectLayout{samples, floats ? real : l.bits == 16 ? wide : narrow};
  };
  if (l.photometric == PHOTOMETRIC_MINISBLACK) {
    if (l.samples == 1) return pick(ColorType::L8, ColorType::L16, ColorType::Rgb32F);
    if (l.samples == 2 && l.extra_count == 1)
      return pick(ColorType::La8, ColorType::La16, ColorType::Rgba32F);
  }
  if (l.photometric == PHOTOMETRIC_RGB) {
    if (l.samples == 3) return pick(ColorType::Rgb8, ColorType::Rgb16, ColorType::Rgb32F);
    if (l.samples == 4 && l.extra_count == 1)
      return pick(ColorType::Rgba8, ColorType::Rgba16, ColorType::Rgba32F);
  }
  return std::nullopt;
}

// Turns colour premultiplied by alpha back into straight colour, in place; the last sample of each pixel
// is alpha. Colour under alpha 0 is left as it is (it is 0 in a well-formed file).
template <typename Sample>
void unpremultiply(Sample* samples, std::size_t pixels, std::size_t channels) {
  constexpr std::uint32_t kMax = (1U << (8 * sizeof(Sample))) - 1;
  for (std::size_t p = 0; p < pixels; ++p, samples += channels) {
    const std::uint32_t alpha = samples[channels - 1];
    if (alpha == 0 || alpha == kMax) continue;
    for (std::size_t c = 0; c + 1 < channels; ++c) {
      const std::uint32_t value = (std::uint32_t{samples[c]} * kMax + alpha / 2) / alpha;
      samples[c] = static_cast<Sample>(std::min(value, kMax));
    }
  }
}

// The same for float samples, whose range has no top: only a positive alpha divides.
void unpremultiply_floats(std::uint8_t* run, std::size_t pixels, std::size_t channels) {
  for (std::size_t p = 0; p < pixels; ++p, run += channels * sizeof(float)) {
    float pixel[4];
    std::memcpy(pixel, run, channels * sizeof(float));
    const float alpha = pixel[channels - 1];
    if (!(alpha > 0.0F) || alpha == 1.0F) continue;
    for (std::size_t c = 0; c + 1 < channels; ++c)
      pixel[c] /= alpha;
    std::memcpy(run, pixel, channels * sizeof(float));
  }
}

// One float sample of `bytes` bytes (half, single or double precision), in this machine's order.
float float_at(const std::uint8_t* at, std::size_t bytes) {
  if (bytes == 2) {
    std::uint16_t bits = 0;
    std::memcpy(&bits, at, 2);
    return imath_half_to_float(bits);
  }
  if (bytes == 8) {
    double value = 0;
    std::memcpy(&value, at, 8);
    return static_cast<float>(value);
  }
  float value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

// Where decoded runs of stored pixels go: copied as they are, or widened on the way: 8-bit grey,
// grey+alpha and RGB to RGBA8, which saves a later pass over the whole picture, and floats of every
// width to single-precision RGB(A), grey copied three times. Premultiplied colour is made straight
// while the run is still in cache.
struct Placement {
  std::uint8_t* out = nullptr;
  std::uint32_t width = 0;
  Samples stored;
  ColorType output = ColorType::L8;
  bool premultiplied = false;

  bool as_stored() const {
    return stored.channels == channel_count(output) && stored.bytes == bytes_per_sample(output);
  }

  // For runs kept as stored (single-precision floats among them).
  void straighten(std::uint8_t* run, std::size_t count) const {
    if (!premultiplied) return;
    if (stored.floats) {
      unpremultiply_floats(run, count, stored.channels);
    } else if (stored.bytes == 2) {
      unpremultiply(reinterpret_cast<std::uint16_t*>(run), count, stored.channels);
    } else {
      unpremultiply(run, count, stored.channels);
    }
  }

  void put_floats(std::uint8_t* dst, const std::uint8_t* run, std::size_t count) const {
    const std::size_t in = stored.channels;
    const std::size_t channels = channel_count(output);
    std::uint8_t* first = dst;
    for (std::size_t i = 0; i < count; ++i, run += in * stored.bytes, dst += channels * 4) {
      float pixel[4] = {};
      for (std::size_t c = 0; c < in; ++c)
        pixel[c] = float_at(run + c * stored.bytes, stored.bytes);
      if (in <= 2) {
        pixel[3] = pixel[1];
        pixel[1] = pixel[2] = pixel[0];
      }
      std::memcpy(dst, pixel, channels * 4);
    }
    if (premultiplied) unpremultiply_floats(first, count, channels);
  }

  void put(std::uint32_t x, std::uint32_t y, std::uint8_t* run, std::size_t count) const {
    std::uint8_t* dst = out + (std::size_t{y} * width + x) * bytes_per_pixel(output);
    if (stored.floats && !as_stored()) {
      put_floats(dst, run, count);
      return;
    }
    straighten(run, count);
    if (as_stored()) {
      std::memcpy(dst, run, count * stored.pixel_bytes());
      return;
    }
    widen(dst, run, count, stored.channels);
  }

  // 8-bit grey, grey+alpha or RGB samples of straight colour to RGBA8.
  static void widen(std::uint8_t* dst, const std::uint8_t* run, std::size_t count, std::size_t channels) {
    const ColorType color = channels == 3 ? ColorType::Rgb8 : channels == 2 ? ColorType::La8 : ColorType::L8;
    widen_to_rgba8(color, SampleOrder::Native, run, dst, count);
  }
};

// Reads strip or tile `index` into `target`, which the picture needs filled with exactly `size` bytes:
// through libdeflate where it suits, else (and whenever libdeflate cannot fill it) through libtiff.
bool read_strile(TIFF* tif, const Source& source, DeflateRoute* deflate, bool tiled, std::uint32_t index,
                 std::uint8_t* target, std::size_t size, std::size_t row_samples, std::size_t channels) {
  if (deflate != nullptr && deflate->read(tif, tiled, index, target, size, row_samples, channels))
    return true;
  // Without a mapping libtiff reads an uncompressed strip or tile from its offset whatever its byte count
  // says; one that claims fewer bytes than the picture needs from it is damaged.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_NONE && TIFFGetStrileByteCount(tif, index) < size) return false;
  const tmsize_t read = tiled ? TIFFReadEncodedTile(tif, index, target, static_cast<tmsize_t>(size))
                              : TIFFReadEncodedStrip(tif, index, target, static_cast<tmsize_t>(size));
  return read == static_cast<tmsize_t>(size) && !source.short_jpeg;
}

// Whether uncompressed strips can be widened from the file's own bytes, with no copy of them first:
// 8-bit straight samples widened to RGBA8, bits in the usual order (libtiff would change nothing else).
bool widens_from_file(TIFF* tif, const Placement& place) {
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
  return compression == COMPRESSION_NONE && fill_order == FILLORDER_MSB2LSB && !place.as_stored() &&
         !place.stored.floats && place.stored.bytes == 1 && !place.premultiplied;
}

// Where read_strips puts the rows of integer samples instead of a whole picture: into the area filter
// row by row, as stored (RowSink widens them).
struct RowsInto {
  RowOutput& rows;

  // The `count` rows of a strip at `run`, made straight first where they are premultiplied.
  bool put(const Placement& place, std::uint8_t* run, std::uint32_t count) const {
    const std::size_t row_bytes = std::size_t{place.width} * place.stored.pixel_bytes();
    for (std::uint32_t row = 0; row < count; ++row, run += row_bytes) {
      std::uint8_t* to = rows.next_row();
      if (to == nullptr) return false;
      place.straighten(run, place.width);
      std::memcpy(to, run, row_bytes);
    }
    return true;
  }
};

// The strips in order into `place`, or, given `into`, into its rows.
std::expected<void, ImageError> read_strips(TIFF* tif, const Source& source, DeflateRoute* deflate,
                                            const Placement& place, std::uint32_t height,
                                            const RowsInto* into = nullptr) {
  std::uint32_t rows_per_strip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, height);
  const std::uint32_t strips = (height - 1) / rows_per_strip + 1;
  if (TIFFNumberOfStrips(tif) < strips)
    return std::unexpected(format_error(ImageFormat::Tiff, "too few strips"));
  const std::size_t row_bytes = std::size_t{place.width} * place.stored.pixel_bytes();
  const std::size_t row_samples = std::size_t{place.width} * place.stored.channels;
  // Stored samples are decoded in place; widened ones pass through one strip of scratch.
  const bool in_place = into == nullptr && place.as_stored();
  std::vector<std::uint8_t> scratch(in_place ? 0 : std::size_t{rows_per_strip} * row_bytes);
  const bool from_file = into == nullptr && widens_from_file(tif, place);
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    const std::uint32_t first = strip * rows_per_strip;
    const std::uint32_t rows = std::min(rows_per_strip, height - first);
    const std::size_t size = std::size_t{rows} * row_bytes;
    if (from_file) {
      // A strip that claims too few bytes or lies past the end is left to libtiff, whose messages say so.
      const std::uint64_t offset = TIFFGetStrileOffset(tif, strip);
      if (TIFFGetStrileByteCount(tif, strip) >= size && offset <= source.bytes.size() &&
          size <= source.bytes.size() - offset) {
        Placement::widen(place.out + std::size_t{first} * place.width * 4, source.bytes.data() + offset,
                         std::size_t{rows} * place.width, place.stored.channels);
        continue;
      }
    }
    std::uint8_t* target = in_place ? place.out + first * row_bytes : scratch.data();
    if (!read_strile(tif, source, deflate, false, strip, target, size, row_samples, place.stored.channels))
      return std::unexpected(tiff_error(source, "strip data ends early"));
    const std::size_t pixels = std::size_t{rows} * place.width;
    if (into != nullptr) {
      if (!into->put(place, target, rows))
        return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Tiff, {}});
    } else if (in_place) {
      place.straighten(target, pixels);
    } else {
      place.put(0, first, target, pixels);
    }
  }
  return {};
}

std::expected<void, ImageError> read_tiles(TIFF* tif, const Source& source, DeflateRoute* deflate,
                                           const Placement& place, std::uint32_t height) {
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
  const std::size_t pixel_bytes = place.stored.pixel_bytes();
  const std::uint64_t tile_bytes = std::uint64_t{tile_width} * tile_height * pixel_bytes;
  if (tile_width == 0 || tile_height == 0)
    return std::unexpected(format_error(ImageFormat::Tiff, "tile has zero size"));
  // A tile buffer is as much a pixel buffer as the picture: a tile far larger than the picture is no
  // excuse to exceed the budget.
  if (tile_bytes > kPixelBudget || TIFFTileSize64(tif) != tile_bytes) {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Tiff, {}});
  }
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_bytes));
  const std::size_t row_samples = std::size_t{tile_width} * place.stored.channels;
  // The tile count follows from the picture's size, which the budget bounds: a few bytes cannot make
  // this loop spin.
  for (std::uint32_t y = 0; y < height; y += tile_height) {
    for (std::uint32_t x = 0; x < place.width; x += tile_width) {
      if (!read_strile(tif, source, deflate, true, TIFFComputeTile(tif, x, y, 0, 0), tile.data(), tile.size(),
                       row_samples, place.stored.channels)) {
        return std::unexpected(tiff_error(source, "tile data ends early"));
      }
      const std::size_t count = std::min(tile_width, place.width - x);
      for (std::uint32_t row = 0; row < tile_height && y + row < height; ++row) {
        place.put(x, y + row, tile.data() + std::size_t{row} * tile_width * pixel_bytes, count);
      }
    }
  }
  return {};
}

DecodeResult read_direct(TIFF* tif, const Source& source, const Layout& layout, const DirectLayout& direct,
                         Target target) {
  const ColorType color = direct.color;
  const bool widen = target == Target::Rgba8 && layout.bits == 8;
  const ColorType output = widen ? ColorType::Rgba8 : color;
  // Zeroed: libtiff's codecs are many, and not every one is sure to fill what it reports as read.
  auto image = allocate_image(ImageFormat::Tiff, layout.width, layout.height, color, output, true);
  if (!image) return std::unexpected(image.error());
  if (TIFFScanlineSize64(tif) != std::uint64_t{layout.width} * direct.samples.pixel_bytes())
    return std::unexpected(format_error(ImageFormat::Tiff, "unexpected row size"));
  const Placement place{image->samples.data(), layout.width, direct.samples, output,
                        layout.extra_count == 1 && layout.first_extra == EXTRASAMPLE_ASSOCALPHA};
  std::optional<DeflateRoute> deflate;
  if (DeflateRoute::suits(tif)) deflate.emplace(tif, source.bytes.size());
  DeflateRoute* route = deflate ? &*deflate : nullptr;
  auto read = TIFFIsTiled(tif) != 0 ? read_tiles(tif, source, route, place, layout.height)
                                    : read_strips(tif, source, route, place, layout.height);
  if (!read) return std::unexpected(read.error());
  image->opaque = widen && (color == ColorType::L8 || color == ColorType::Rgb8);
  return image;
}

// Every other layout (palette, bilevel, white-is-zero, YCbCr, CMYK, planar, ...) goes through libtiff's
// RGBA reader. Asking for the file's own orientation keeps the rows as stored, like the direct route:
// orientation is applied elsewhere, once.
DecodeResult read_rgba(TIFF* tif, const Source& source, const Layout& layout) {
  auto image = allocate_image(ImageFormat::Tiff, layout.width, layout.height, ColorType::Rgba8,
                              ColorType::Rgba8, true);
  if (!image) return std::unexpected(image.error());
  auto* raster = reinterpret_cast<std::uint32_t*>(image->samples.data());
  const std::size_t count = std::size_t{layout.width} * layout.height;
  if (TIFFReadRGBAImageOriented(tif, layout.width, layout.height, raster, layout.orientation, 1) == 0 ||
      source.short_jpeg) {
    return std::unexpected(tiff_error(source, "the picture could not be read"));
  }
  // The raster's words hold red in their low byte and alpha in their high one: R, G, B, A in memory on
  // a little-endian machine, the other way round on a big-endian one.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < count; ++i)
      raster[i] = std::byteswap(raster[i]);
  }
  // libtiff hands back colour premultiplied by alpha, whatever the file stored.
  if (layout.extra_count > 0) unpremultiply(image->samples.data(), count, 4);
  return image;
}

// A picture of integer samples in strips, shown smaller: its rows go to the area filter as each strip is
// read, so that no whole copy of the picture exists. The same budget holds as for the whole picture.
DecodeResult read_direct_fitted(TIFF* tif, const Source& source, const Layout& layout,
                                const DirectLayout& direct, PictureSize shown) {
  if (auto fits = check_budget(ImageFormat::Tiff, layout.width, layout.height, direct.color); !fits)
    return std::unexpected(fits.error());
  if (TIFFScanlineSize64(tif) != std::uint64_t{layout.width} * direct.samples.pixel_bytes())
    return std::unexpected(format_error(ImageFormat::Tiff, "unexpected row size"));
  const auto no_memory = [] {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Tiff, {}});
  };
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4),
                 !has_alpha(direct.color)};
  if (out.pixels.data() == nullptr) return no_memory();
  const Placement place{nullptr, layout.width, direct.samples, direct.color,
                        layout.extra_count == 1 && layout.first_extra == EXTRASAMPLE_ASSOCALPHA};
  std::optional<DeflateRoute> deflate;
  if (DeflateRoute::suits(tif)) deflate.emplace(tif, source.bytes.size());
  {
    RowSink sink(layout.width, layout.height, out, stored_form(direct.color, SampleOrder::Native));
    if (!sink.ready()) return no_memory();
    const RowsInto into{sink};
    auto read = read_strips(tif, source, deflate ? &*deflate : nullptr, place, layout.height, &into);
    if (!read) return std::unexpected(read.error());
    if (!sink.finish()) return no_memory();
  }
  return as_decoded(std::move(out));
}

// The file opened and its first picture's layout read: what every decode of it starts with.
struct Opened {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options;
  std::unique_ptr<TIFF, TiffCloser> tif;
  Layout layout;
};

std::expected<Opened, ImageError> open_tiff(Source& source) {
  Opened opened{std::unique_ptr<TIFFOpenOptions, OptionsDeleter>(TIFFOpenOptionsAlloc()), nullptr, {}};
  TIFFOpenOptions* options = opened.options.get();
  if (options == nullptr) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Tiff, {}});
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kPixelBudget));
  opened.tif.reset(TIFFClientOpenExt("memory", "r", &source, read_proc, write_proc, seek_proc, close_proc,
                                     size_proc, map_proc, unmap_proc, options));
  TIFF* tif = opened.tif.get();
  if (tif == nullptr) return std::unexpected(tiff_error(source, "not a readable TIFF file"));
  // libtiff hands a Deflate strip or tile to libdeflate whole, and when the data inflates to more than
  // the strip, takes libdeflate's "insufficient space" for success although it stopped short, leaving most
  // of the strip unwritten. zlib fills the strip from the stream's start and reports a short one.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (auto codec = check_codec(compression); !codec) return std::unexpected(codec.error());
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
    TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
  opened.layout = read_layout(tif);
  if (opened.layout.width == 0 || opened.layout.height == 0) {
    return std::unexpected(format_error(ImageFormat::Tiff, "image has zero width or height"));
  }
  return opened;
}

DecodeResult read_picture(TIFF* tif, const Source& source, const Layout& layout, Target target) {
  if (const auto direct = direct_layout(layout)) return read_direct(tif, source, layout, *direct, target);
  return read_rgba(tif, source, layout);
}

}  // namespace

DecodeResult decode_tiff(std::span<const std::uint8_t> bytes, Target target) {
  Source source{bytes, 0, {}, false, false};
  auto opened = open_tiff(source);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return read_picture(opened->tif.get(), source, opened->layout, target);
}

DecodeResult decode_tiff_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full) {
  Source source{bytes, 0, {}, false, false};
  auto opened = open_tiff(source);
  if (!opened) return std::unexpected(std::move(opened.error()));
  TIFF* tif = opened->tif.get();
  const Layout& layout = opened->layout;
  full = {layout.width, layout.height};
  const PictureSize shown = shown_size(full.width, full.height, fit);
  const bool smaller = shown.width != full.width || shown.height != full.height;
  const auto direct = direct_layout(layout);
  if (smaller && direct && !direct->samples.floats && TIFFIsTiled(tif) == 0)
    return read_direct_fitted(tif, source, layout, *direct, shown);
  // Tiles, floats and the layouts of libtiff's RGBA reader are decoded whole, in the stored colour type
  // when they are filtered down.
  auto image = read_picture(tif, source, layout, smaller ? Target::Stored : Target::Rgba8);
  if (!image || !smaller) return image;
  Rgba8Image out = shrink_decoded(*image, shown);
  if (out.pixels.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Tiff, {}});
  return as_decoded(std::move(out));
}

}  // namespace vistrel::imaging::detail
