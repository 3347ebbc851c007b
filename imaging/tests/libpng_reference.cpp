#include "imaging/tests/libpng_reference.hpp"

#include <csetjmp>
#include <algorithm>
#include <cstring>
#include <string_view>

#include <png.h>

// libpng reports errors by longjmp back to the setjmp in read_all. Nothing between the two owns a
// destructor: the answer's vectors are sized before the jump can happen, and the read structures are
// freed by their owner, Reader, after it.

namespace vistrel::imaging::testing {
namespace {

constexpr std::string_view kEndOfFile = "Read Error: end of file";
constexpr std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  LibpngAnswer* answer = nullptr;

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

void read_bytes(png_structp png, png_bytep out, std::size_t count) {
  auto& reader = *static_cast<Reader*>(png_get_io_ptr(png));
  if (count > reader.bytes.size() - reader.offset) png_error(png, kEndOfFile.data());
  std::memcpy(out, reader.bytes.data() + reader.offset, count);
  reader.offset += count;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  static_cast<Reader*>(png_get_error_ptr(png))->answer->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
  auto& warning = static_cast<Reader*>(png_get_error_ptr(png))->answer->warning;
  if (warning.empty()) warning = message;
}

void read_all(Reader& r, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(r.png))) return;  // NOLINT(cert-err52-cpp): libpng's error path
  png_set_user_limits(r.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(r.png, r.info);
  const int color = png_get_color_type(r.png, r.info);
  png_set_expand(r.png);
  png_set_scale_16(r.png);
  if ((color & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r.png);
  // libpng keeps a tRNS it has cancelled (one before PLTE) as valid, with no entries.
  png_bytep alphas = nullptr;
  int transparent = 0;
  png_color_16p key = nullptr;
  png_get_tRNS(r.png, r.info, &alphas, &transparent, &key);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && transparent == 0) png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (png_get_rowbytes(r.png, r.info) != row_bytes) png_error(r.png, "reference: unexpected row size");
  // The reference is for pictures of test size; a mutated header claiming gigabytes is refused here.
  if (std::uint64_t{width} * height > (std::uint64_t{1} << 26))
    png_error(r.png, "reference: picture too large");
  r.answer->rgba.resize(row_bytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = r.answer->rgba.data() + y * row_bytes;
  png_read_image(r.png, rows.data());
  // The last image data chunk's CRC, the end of the zlib stream and every chunk up to IEND.
  png_read_end(r.png, r.info);
  r.answer->width = width;
  r.answer->height = height;
  r.answer->read = true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Just past the last whole chunk of `png`.
std::size_t end_of_whole_chunks(std::span<const std::uint8_t> png) {
  std::size_t at = std::min<std::size_t>(png.size(), 8);
  while (png.size() - at >= 12) {
    const std::uint64_t length = (std::uint64_t{png[at]} << 24) | (std::uint64_t{png[at + 1]} << 16) |
                                 (std::uint64_t{png[at + 2]} << 8) | png[at + 3];
    if (length > png.size() - at - 12) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  return at;
}

}  // namespace

LibpngAnswer read_with_libpng(std::span<const std::uint8_t> png) {
  LibpngAnswer answer;
  Reader r;
  r.bytes = png;
  r.answer = &answer;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
  if (r.png == nullptr) return answer;
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return answer;
  png_set_read_fn(r.png, &r, read_bytes);
  std::vector<png_bytep> rows;
  read_all(r, rows);
  if (!answer.read) answer.rgba.clear();
  return answer;
}

LibpngRefusal refusal_kind(std::span<const std::uint8_t> png, const LibpngAnswer& answer) {
  if (answer.read) return LibpngRefusal::None;
  const std::string_view text = answer.error;
  // Chunk errors start with the chunk's name ("IDAT: incorrect data check"); a type with a byte that is
  // no letter is written with that byte in brackets.
  if (text.find("invalid chunk type") != std::string_view::npos) return LibpngRefusal::ChunkType;
  if (starts_with(text, "IDAT") || text.find("image data") != std::string_view::npos)
    return LibpngRefusal::ImageData;
  if (starts_with(text, "PLTE")) return LibpngRefusal::Palette;
  if (starts_with(text, kEndOfFile)) {
    std::vector<std::uint8_t> ended(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(end_of_whole_chunks(png)));
    ended.insert(ended.end(), std::begin(kEnd), std::end(kEnd));
    if (read_with_libpng(ended).read) return LibpngRefusal::EndsEarly;
  }
  return LibpngRefusal::Other;
}

const char* refusal_name(LibpngRefusal kind) {
  switch (kind) {
    case LibpngRefusal::None:
      return "read";
    case LibpngRefusal::ImageData:
      return "image data";
    case LibpngRefusal::Palette:
      return "palette";
    case LibpngRefusal::ChunkType:
      return "chunk type";
    case LibpngRefusal::EndsEarly:
      return "ends early";
    case LibpngRefusal::Other:
      return "other";
  }
  return "?";
}

}  // namespace vistrel::imaging::testing
