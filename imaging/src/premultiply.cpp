#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <vistrel/imaging/convert.hpp>

#include "parallel.hpp"
#include "srgb.hpp"

namespace vistrel::imaging {
namespace {

// Row a holds the premultiplied value of every channel value at alpha a.
using Table = std::array<std::array<std::uint8_t, 256>, 256>;

Table build_table() {
  Table table{};
  for (int a = 0; a < 256; ++a) {
    for (int k = 0; k < 256; ++k) {
      std::uint8_t v = 0;
      if (a == 255) {
        v = static_cast<std::uint8_t>(k);
      } else if (a > 0) {
        v = detail::linear_to_srgb8(detail::srgb_to_linear(k / 255.0) * a / 255.0);
      }
      table[static_cast<std::size_t>(a)][static_cast<std::size_t>(k)] = v;
    }
  }
  return table;
}

const Table& table() {
  static const Table instance = build_table();  // built once, thread-safe
  return instance;
}

// True when the eight pixels at p (32 bytes) all have alpha 255, the common case in photos with an
// alpha channel, so whole runs can be skipped without touching the table.
bool all_opaque8(const std::uint8_t* p) {
  std::uint64_t words[4];
  std::memcpy(words, p, sizeof(words));
  // Byte 3 of each of the two pixels in a word.
  constexpr std::uint64_t kAlpha =
      std::endian::native == std::endian::little ? 0xFF000000FF000000ULL : 0x000000FF000000FFULL;
  return ((words[0] & words[1] & words[2] & words[3]) & kAlpha) == kAlpha;
}

// Byte loads and stores measured faster here than taking a 32-bit word apart in a register.
void premultiply_pixel(const Table& t, std::uint8_t* p) {
  const auto& row = t[p[3]];
  const std::uint8_t r = row[p[0]];
  const std::uint8_t g = row[p[1]];
  const std::uint8_t b = row[p[2]];
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

}  // namespace

std::uint8_t premultiplied_channel(std::uint8_t k, std::uint8_t a) {
  return table()[a][k];
}

namespace {

void premultiply_pixels(const Table& t, std::uint8_t* p, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    if (i + 8 <= count && all_opaque8(p)) {
      i += 8;
      p += 32;
      continue;
    }
    // Rows 0 and 255 of the table give 0 and the value itself, so every pixel can take the same path
    // without a branch on its alpha.
    const std::size_t end = std::min(count, i + 8);
    for (; i < end; ++i, p += 4)
      premultiply_pixel(t, p);
  }
}

// Three table reads a pixel keep one core well below memory speed; a large picture is shared out.
constexpr std::size_t kPixelsPerPart = std::size_t{1} << 20;

}  // namespace

void premultiply_srgb(Rgba8Image& image) {
  if (image.opaque) return;
  const Table& t = table();
  std::uint8_t* p = image.pixels.data();
  const std::size_t count = std::min(image.pixels.size() / 4, std::size_t{image.width} * image.height);
  detail::run_in_parts(count, kPixelsPerPart, [&t, p](std::size_t begin, std::size_t end) {
    premultiply_pixels(t, p + begin * 4, end - begin);
  });
}

void premultiply_plain(Rgba8Image& image) {
  if (image.opaque) return;
  std::uint8_t* p = image.pixels.data();
  const std::size_t count = std::min(image.pixels.size() / 4, std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const unsigned alpha = p[3];
    if (alpha == 255) continue;
    // 255 is odd, so k * a / 255 is never a half: adding 127 before the division rounds to nearest.
    for (std::size_t c = 0; c < 3; ++c)
      p[c] = static_cast<std::uint8_t>((p[c] * alpha + 127) / 255);
  }
}

}  // namespace vistrel::imaging
