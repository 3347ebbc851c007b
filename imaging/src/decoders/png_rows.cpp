#include <csetjmp>
#include <cstring>

#include <png.h>

#include "png_rows.hpp"

// libpng reports errors by longjmp back to the setjmp in read_rows. Nothing between the two owns a
// destructor: the read structures are freed by their owner, Png, after the jump.

namespace vistrel::imaging::detail {
namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

struct Png {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source;
  bool complained = false;

  Png() = default;
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  ~Png() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

void read_bytes(png_structp png, png_bytep out, std::size_t count) {
  auto& source = static_cast<Png*>(png_get_io_ptr(png))->source;
  if (count > source.bytes.size() - source.offset) png_error(png, "end of file");
  std::memcpy(out, source.bytes.data() + source.offset, count);
  source.offset += count;
}

[[noreturn]] void on_error(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}

// Any warning (a damaged ancillary chunk, data after the image) means the file is not one this route
// is sure about.
void on_warning(png_structp png, png_const_charp /*message*/) {
  static_cast<Png*>(png_get_error_ptr(png))->complained = true;
}

bool read_rows(Png& p, std::uint8_t* out, std::size_t size) {
  if (setjmp(png_jmpbuf(p.png))) return false;  // NOLINT(cert-err52-cpp): libpng's error path
  png_set_user_limits(p.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(p.png, p.info);
  const png_uint_32 width = png_get_image_width(p.png, p.info);
  const png_uint_32 height = png_get_image_height(p.png, p.info);
  const int color = png_get_color_type(p.png, p.info);
  if (png_get_interlace_type(p.png, p.info) != PNG_INTERLACE_NONE) return false;
  if (std::size_t{width} * height * 4 != size) return false;
  // Palette, low-bit grey and tRNS become 8-bit channels and alpha; 16-bit samples are rounded to 8
  // bits; grey is copied to all three colours; a picture without alpha gets 255.
  png_set_expand(p.png);
  png_set_scale_16(p.png);
  if ((color & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(p.png);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(p.png, p.info, PNG_INFO_tRNS) == 0)
    png_set_filler(p.png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(p.png, p.info);
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (png_get_rowbytes(p.png, p.info) != row_bytes) return false;
  for (png_uint_32 y = 0; y < height; ++y)
    png_read_row(p.png, out + y * row_bytes, nullptr);
  // Checks the last image data chunk's CRC and reads what follows up to IEND. With the info structure
  // libpng judges those chunks (an unknown critical chunk or a palette there is an error); without it,
  // it would only skip them.
  png_read_end(p.png, p.info);
  return !p.complained;
}

}  // namespace

bool read_png_rgba8(std::span<const std::uint8_t> bytes, std::uint8_t* out, std::size_t size) {
  Png p;
  p.source.bytes = bytes;
  p.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &p, on_error, on_warning);
  if (p.png == nullptr) return false;
  p.info = png_create_info_struct(p.png);
  if (p.info == nullptr) return false;
  png_set_read_fn(p.png, &p, read_bytes);
  // Recoverable faults that libpng would otherwise pass over become errors here.
  png_set_benign_errors(p.png, 0);
  return read_rows(p, out, size);
}

}  // namespace vistrel::imaging::detail
