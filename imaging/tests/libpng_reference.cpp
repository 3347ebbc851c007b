#include "imaging/tests/libpng_reference.hpp"
#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <png.h>

// libpng reports errors by longjmp back to the setjmp in read_all. Nothing between the two owns a
// destructor: the answer's vectors are sized before the jump can happen, and the read structures are
// freed by their owner, Reader, after it.

namespace vistrel::imaging::testing {
namespace {

// Whether `text` holds `word` (lower case) in any case: libpng spells "Out of Memory" several ways.
bool contains_lower(std::string_view text, std::string_view word) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(word) != std::string::npos;
}

constexpr std::string_view kEndOfFile = "Read Error: end of file";
constexpr std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  LibpngAnswer* answer = nullptr;
  std::uint64_t largest = 0;
  std::unique_ptr<std::uint8_t[]> pixels;

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// libpng allocates a chunk's buffer before it reads the chunk, however much the file holds: a few bytes
// that claim a gigabyte chunk are refused here, which libpng takes as it takes memory running out.
constexpr std::size_t kLargestAllocation = std::size_t{256} << 20;

png_voidp capped_malloc(png_structp /*png*/, png_alloc_size_t size) {
  return size > kLargestAllocation ? nullptr : std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc)
}

void capped_free(png_structp /*png*/, png_voidp block) {
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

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
  if (std::uint64_t{png_get_image_width(r.png, r.info)} * png_get_image_height(r.png, r.info) > r.largest)
    png_error(r.png, "reference: picture too large");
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
  // Left unfilled: a damaged file usually fails long before its last row, and touches only what it
  // reached.
  r.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(row_bytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = r.pixels.get() + y * row_bytes;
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

LibpngAnswer read_with_libpng(std::span<const std::uint8_t> png, std::uint64_t largest) {
  LibpngAnswer answer;
  Reader r;
  r.bytes = png;
  r.answer = &answer;
  r.largest = largest;
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning, &r, capped_malloc,
                                   capped_free);
  if (r.png == nullptr) return answer;
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return answer;
  png_set_read_fn(r.png, &r, read_bytes);
  std::vector<png_bytep> rows;
  read_all(r, rows);
  if (answer.read)
    answer.rgba.assign(r.pixels.get(), r.pixels.get() + std::size_t{answer.width} * answer.height * 4);
  return answer;
}

LibpngRefusal refusal_kind(std::span<const std::uint8_t> png, const LibpngAnswer& answer) {
  if (answer.read) return LibpngRefusal::None;
  const std::string_view text = answer.error;
  if (starts_with(text, "reference:") || contains_lower(text, "memory")) return LibpngRefusal::NotRead;
  // Chunk errors start with the chunk's name ("IDAT: incorrect data check"); a type with a byte that is
  // no letter is written with that byte in brackets.
  if (text.find("invalid chunk type") != std::string_view::npos) return LibpngRefusal::ChunkType;
  if (starts_with(text, "IDAT") || text.find("image data") != std::string_view::npos)
    return LibpngRefusal::ImageData;
  if (starts_with(text, "PLTE")) return LibpngRefusal::Palette;
  if (starts_with(text, kEndOfFile)) {
    std::vector<std::uint8_t> ended(png.begin(),
                                    png.begin() + static_cast<std::ptrdiff_t>(end_of_whole_chunks(png)));
    ended.insert(ended.end(), std::begin(kEnd), std::end(kEnd));
    if (read_with_libpng(ended).read) return LibpngRefusal::EndsEarly;
  }
  return LibpngRefusal::Other;
}

const char* refusal_name(LibpngRefusal kind) {
  switch (kind) {
    case LibpngRefusal::None:
      return "read";
    case LibpngRefusal::NotRead:
      return "not read by the reference";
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
