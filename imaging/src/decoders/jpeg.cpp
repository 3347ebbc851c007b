#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "../area_filter.hpp"
#include "decoder.hpp"

// libjpeg reports fatal errors by calling error_exit, which must not return: it longjmps back into the
// function that called the library. Those functions (the ones holding a setjmp) keep no object with a
// destructor, so the jump skips nothing; every C++ object lives in decode_jpeg, and scratch memory comes
// from the library's own pools, which jpeg_destroy_decompress frees.

namespace vistrel::imaging::detail {
namespace {

// Every scan of a multi-scan file costs a pass over all of the picture's blocks, and a scan can cover
// a million blocks with a few bytes of end-of-band runs, so a small file with many scans could keep the
// decoder busy for seconds. The number of scans is capped so that their passes together cover at most
// kScanWork blocks; well-made files have about ten scans, which the floor always allows.
constexpr std::uint64_t kScanWork = std::uint64_t{64} << 20;
constexpr int kMinScans = 12;
constexpr int kMaxScans = 256;

int scan_limit(std::uint64_t blocks) {
  if (blocks == 0) return kMaxScans;
  return static_cast<int>(std::clamp<std::uint64_t>(kScanWork / blocks, kMinScans, kMaxScans));
}

struct Reader {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX]{};
  ErrorKind kind = ErrorKind::FormatError;
  int max_scans = kMaxScans;
  bool created = false;
  JSAMPARRAY cmyk_line = nullptr;  // one CMYK line from the library's pool, before it is turned into RGB

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

Reader& reader_of(j_common_ptr cinfo) {
  return *static_cast<Reader*>(cinfo->client_data);
}

[[noreturn]] void fail(Reader& r, ErrorKind kind) {
  r.kind = kind;
  std::longjmp(r.jump, 1);  // NOLINT(cert-err52-cpp): the library's error path is longjmp by design
}

// Writes into `text` what a valid file uses that this build of the library does not decode, as the
// unsupported-feature text names it, and gives true when `code` is such a refusal; false for damage and
// everything else. Plain characters only: the caller jumps out of the library right after.
bool describe_unsupported(j_common_ptr cinfo, int code, char (&text)[JMSG_LENGTH_MAX]) {
  const int value = cinfo->err->msg_parm.i[0];
  switch (code) {
    case JERR_BAD_PRECISION:
      // 12 bits is the format's other precision; anything else but 8 is damage.
      if (value != 12) return false;
      (void)std::snprintf(text, sizeof text, "12-bit samples");
      return true;
    case JERR_SOF_UNSUPPORTED:
      if (value == 0xC3 || value == 0xCB) {
        (void)std::snprintf(text, sizeof text, "lossless coding");
      } else if ((value >= 0xC5 && value <= 0xC7) || (value >= 0xCD && value <= 0xCF)) {
        (void)std::snprintf(text, sizeof text, "hierarchical coding");
      } else {
        (void)std::snprintf(text, sizeof text, "the coding of frame type SOF%d", value - 0xC0);
      }
      return true;
    case JERR_ARITH_NOTIMPL:
      (void)std::snprintf(text, sizeof text, "arithmetic coding");
      return true;
    case JERR_COMPONENT_COUNT:
      (void)std::snprintf(text, sizeof text, "%d colour components", value);
      return true;
    case JERR_FRACT_SAMPLE_NOTIMPL:  // such as 3 luma samples to 2 chroma ones across
      (void)std::snprintf(text, sizeof text, "sampling factors that are not whole multiples");
      return true;
    case JERR_CCIR601_NOTIMPL:
      (void)std::snprintf(text, sizeof text, "CCIR 601 sampling");
      return true;
    default:
      return false;
  }
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
  Reader& r = reader_of(cinfo);
  const int code = cinfo->err->msg_code;
  if (describe_unsupported(cinfo, code, r.message)) fail(r, ErrorKind::UnsupportedFeature);
  (*cinfo->err->format_message)(cinfo, r.message);
  fail(r, code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ? ErrorKind::MemoryLimit
                                                                      : ErrorKind::FormatError);
}

// Warnings are silent, except that data ending early is an error: the library would pad the rest of the
// picture with grey and carry on, and a half-grey picture must not pass as a decoded one. That is the
// file ending (an I/O error) or a scan's data ending at a marker before its last block.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
    Reader& r = reader_of(cinfo);
    (*cinfo->err->format_message)(cinfo, r.message);
    fail(r, code == JWRN_JPEG_EOF ? ErrorKind::Io : ErrorKind::FormatError);
  }
  ++cinfo->err->num_warnings;
}

void print_nothing(j_common_ptr /*cinfo*/) {}

void on_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor == FALSE) return;
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  Reader& r = reader_of(cinfo);
  if (d->input_scan_number > r.max_scans) {
    (void)std::snprintf(r.message, sizeof r.message, "JPEG image has more than %d scans", r.max_scans);
    fail(r, ErrorKind::FormatError);
  }
}

bool read_header(Reader& r, std::span<const std::uint8_t> bytes) {
  if (setjmp(r.jump)) return false;  // NOLINT(cert-err52-cpp)
  r.cinfo.err = jpeg_std_error(&r.errors);
  r.errors.error_exit = on_error;
  r.errors.emit_message = on_message;
  r.errors.output_message = print_nothing;
  r.cinfo.client_data = &r;
  r.created = true;  // jpeg_destroy_decompress copes with a half-made object
  jpeg_create_decompress(&r.cinfo);
  r.cinfo.client_data = &r;  // jpeg_create_decompress clears everything but err
  // The library's own working memory (the whole-picture coefficient buffer of a progressive file) is
  // kept within the same budget as the pixels.
  r.cinfo.mem->max_memory_to_use = static_cast<long>(kPixelBudget);
  r.progress.progress_monitor = on_progress;
  r.cinfo.progress = &r.progress;
  jpeg_mem_src(&r.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&r.cinfo, TRUE);
  std::uint64_t blocks = 0;
  for (int c = 0; c < r.cinfo.num_components; ++c) {
    blocks += std::uint64_t{r.cinfo.comp_info[c].width_in_blocks} * r.cinfo.comp_info[c].height_in_blocks;
  }
  r.max_scans = scan_limit(blocks);
  return true;
}

void cmyk_to_rgb(const JSAMPLE* in, std::uint8_t* out, JDIMENSION width, bool inverted, std::size_t step) {
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += step) {
    for (int c = 0; c < 3; ++c) {
      // Photoshop stores inverted CMYK (255 means no ink), which is the amount of light left directly.
      const unsigned ink = inverted ? in[c] : 255U - in[c];
      const unsigned key = inverted ? in[3] : 255U - in[3];
      out[c] = static_cast<std::uint8_t>((ink * key + 127U) / 255U);
    }
    if (step == 4) out[3] = 255;
  }
}

// The least of 1/8, 2/8 and 4/8 of the stored width x height whose decoded size (each side rounded up, as
// the library rounds it) still has kJpegMargin pixels for each pixel of `shown` along each axis; 8 when
// none does. The library scales by any eighth from 1/8 to 16/8, but only these three reductions have its
// fast (SIMD) inverse DCTs: 3/8 costs more than 4/8 here, and 5/8 to 7/8 about as much as the whole
// picture, which gives the filter the most to work from.
unsigned eighths_for(std::uint32_t width, std::uint32_t height, PictureSize shown) {
  for (const unsigned m : {1U, 2U, 4U}) {
    const std::uint64_t decoded_width = (std::uint64_t{width} * m + 7) / 8;
    const std::uint64_t decoded_height = (std::uint64_t{height} * m + 7) / 8;
    if (static_cast<double>(decoded_width) >= kJpegMargin * shown.width &&
        static_cast<double>(decoded_height) >= kJpegMargin * shown.height)
      return m;
  }
  return 8;
}

}  // namespace

unsigned jpeg_eighths(std::uint32_t width, std::uint32_t height, Fit fit) {
  return fit.reduce_jpeg ? eighths_for(width, height, shown_size(width, height, fit)) : 8;
}

namespace {

// Sets the output scale and works out the output size.
bool scale_output(Reader& r, unsigned eighths) {
  if (setjmp(r.jump)) return false;  // NOLINT(cert-err52-cpp)
  r.cinfo.scale_num = eighths;
  r.cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&r.cinfo);
  return true;
}

// Starts the decompression, whose output must be width x height.
bool start(Reader& r, bool cmyk, std::uint32_t width, std::uint32_t height) {
  if (setjmp(r.jump)) return false;  // NOLINT(cert-err52-cpp)
  jpeg_start_decompress(&r.cinfo);
  if (r.cinfo.output_width != width || r.cinfo.output_height != height) {
    (void)std::snprintf(r.message, sizeof r.message, "unexpected output size");
    return false;
  }
  if (cmyk) {
    r.cmyk_line = (*r.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&r.cinfo), JPOOL_IMAGE,
                                               r.cinfo.output_width * 4, 1);
  }
  return true;
}

// The next `count` scan lines into `out`, each of the output width in pixels of `step` bytes.
bool read_lines(Reader& r, RowOutput& out, std::size_t step, std::uint32_t count) {
  if (setjmp(r.jump)) return false;  // NOLINT(cert-err52-cpp)
  const bool inverted = r.cinfo.saw_Adobe_marker != 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* line = out.next_row();
    if (line == nullptr) {
      r.kind = ErrorKind::MemoryLimit;
      return false;
    }
    // Each call must say it produced the line asked for; a line it did not produce is never passed on.
    JSAMPROW rows[1] = {r.cmyk_line != nullptr ? r.cmyk_line[0] : line};
    if (jpeg_read_scanlines(&r.cinfo, rows, 1) != 1) {
      (void)std::snprintf(r.message, sizeof r.message, "scan line %u was not decoded",
                          r.cinfo.output_scanline);
      return false;
    }
    if (r.cmyk_line != nullptr) cmyk_to_rgb(r.cmyk_line[0], line, r.cinfo.output_width, inverted, step);
  }
  // The rest of the file after the last scan line is not read: a missing end marker loses no pixel.
  return true;
}

// The colour type the file stores, and whether the library must give CMYK to be turned into RGB here.
struct Stored {
  ColorType color = ColorType::Rgb8;
  bool cmyk = false;
};

std::expected<Stored, ImageError> stored_of(const Reader& r) {
  switch (r.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      return Stored{ColorType::L8, false};
    case JCS_YCbCr:
    case JCS_RGB:
      return Stored{ColorType::Rgb8, false};
    case JCS_CMYK:
    case JCS_YCCK:
      return Stored{ColorType::Rgb8, true};
    default:
      return std::unexpected(
          ImageError{ErrorKind::UnsupportedFeature, ImageFormat::Jpeg,
                     "color space with " + std::to_string(r.cinfo.num_components) + " components"});
  }
}

ImageError failure_of(const Reader& r) {
  return ImageError{r.kind, ImageFormat::Jpeg, r.kind == ErrorKind::MemoryLimit ? "" : r.message};
}

// The picture at the output size the library was set to, width x height, in one buffer.
DecodeResult decode_whole(Reader& r, Stored stored, Target target, std::uint32_t width,
                          std::uint32_t height) {
  const bool direct = target == Target::Rgba8;
  const ColorType output = direct ? ColorType::Rgba8 : stored.color;
  auto image = allocate_image(ImageFormat::Jpeg, width, height, stored.color, output);
  if (!image) return image;
  if (stored.cmyk) {
    r.cinfo.out_color_space = JCS_CMYK;
  } else if (direct) {
    r.cinfo.out_color_space = JCS_EXT_RGBA;
  } else {
    r.cinfo.out_color_space = stored.color == ColorType::L8 ? JCS_GRAYSCALE : JCS_RGB;
  }
  WholeRows rows(image->samples.data(), std::size_t{image->width} * bytes_per_pixel(output));
  if (!start(r, stored.cmyk, image->width, image->height) ||
      !read_lines(r, rows, bytes_per_pixel(output), image->height))
    return std::unexpected(failure_of(r));
  image->opaque = direct;
  return image;
}

// Reads the header, checks the budget on the whole stored picture and gives the stored colour type.
std::expected<Stored, ImageError> open(Reader& r, std::span<const std::uint8_t> bytes) {
  if (!read_header(r, bytes)) return std::unexpected(failure_of(r));
  auto stored = stored_of(r);
  if (!stored) return stored;
  if (auto fits = check_budget(ImageFormat::Jpeg, r.cinfo.image_width, r.cinfo.image_height, stored->color);
      !fits)
    return std::unexpected(std::move(fits.error()));
  return stored;
}

}  // namespace

DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, Target target) {
  Reader r;
  const auto stored = open(r, bytes);
  if (!stored) return std::unexpected(stored.error());
  return decode_whole(r, *stored, target, r.cinfo.image_width, r.cinfo.image_height);
}

DecodeResult decode_jpeg_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full) {
  Reader r;
  const auto stored = open(r, bytes);
  if (!stored) return std::unexpected(stored.error());
  const std::uint32_t width = r.cinfo.image_width;
  const std::uint32_t height = r.cinfo.image_height;
  full = {width, height};
  const PictureSize shown = shown_size(width, height, fit);
  if (!scale_output(r, jpeg_eighths(width, height, fit))) return std::unexpected(failure_of(r));
  const std::uint32_t decoded_width = r.cinfo.output_width;
  const std::uint32_t decoded_height = r.cinfo.output_height;
  if (decoded_width == shown.width && decoded_height == shown.height)
    return decode_whole(r, *stored, Target::Rgba8, decoded_width, decoded_height);

  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4), true};
  if (out.pixels.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Jpeg, {}});
  r.cinfo.out_color_space = stored->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!start(r, stored->cmyk, decoded_width, decoded_height)) return std::unexpected(failure_of(r));
  // Scan lines go to the area filter as they are decoded, filtered on threads of their own a run at a
  // time while the next run is decoded.
  RowSink sink(decoded_width, decoded_height, out);
  if (!sink.ready()) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Jpeg, {}});
  if (!read_lines(r, sink, 4, decoded_height)) return std::unexpected(failure_of(r));
  if (!sink.finish()) return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Jpeg, {}});
  return as_decoded(std::move(out));
}

}  // namespace vistrel::imaging::detail
