#include <algorithm>
#include <array>
#include <cstring>

#include <vistrel/imaging/orientation.hpp>

namespace vistrel::imaging {
namespace {

// Each EXIF orientation as the way to find the stored pixel for a displayed one: swap the axes first,
// then mirror. 2 mirror horizontally, 3 rotate 180, 4 mirror vertically, 5 transpose, 6 rotate 90
// clockwise, 7 transverse, 8 rotate 90 counter-clockwise.
struct Transform {
  bool transpose;
  bool flip_x;
  bool flip_y;
};

constexpr std::array<Transform, 9> kTransforms = {{
    {false, false, false},  // unused
    {false, false, false},  // 1
    {false, true, false},   // 2
    {false, true, true},    // 3
    {false, false, true},   // 4
    {true, false, false},   // 5
    {true, false, true},    // 6
    {true, true, true},     // 7
    {true, true, false},    // 8
}};

// Square tiles keep both the reads and the writes of a transposing walk within a few cache lines.
constexpr std::uint32_t kTile = 64;

}  // namespace

Rgba8Image apply_orientation(Rgba8Image image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const Transform t = kTransforms[static_cast<std::size_t>(orientation)];
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint32_t out_w = t.transpose ? h : w;
  const std::uint32_t out_h = t.transpose ? w : h;
  Rgba8Image out{out_w, out_h, PixelBuffer(std::size_t{w} * h * 4), image.opaque};
  if (out.pixels.data() == nullptr) return image;  // no memory for the copy: show it as stored

  // Source pixel of displayed (x, y): start at (x0, y0) of the stored picture and step by dx per
  // displayed column and dy per displayed row, all in pixels.
  const auto wi = static_cast<std::int64_t>(w);
  const std::int64_t step_u = t.flip_x ? -1 : 1;    // along a stored row
  const std::int64_t step_v = t.flip_y ? -wi : wi;  // down a stored column
  const std::int64_t origin =
      (t.flip_x ? wi - 1 : 0) + (t.flip_y ? (static_cast<std::int64_t>(h) - 1) * wi : 0);
  const std::int64_t dx = t.transpose ? step_v : step_u;
  const std::int64_t dy = t.transpose ? step_u : step_v;

  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::uint32_t ty = 0; ty < out_h; ty += kTile) {
    for (std::uint32_t tx = 0; tx < out_w; tx += kTile) {
      const std::uint32_t y_end = std::min(out_h, ty + kTile);
      const std::uint32_t x_end = std::min(out_w, tx + kTile);
      for (std::uint32_t y = ty; y < y_end; ++y) {
        std::int64_t s = origin + static_cast<std::int64_t>(y) * dy + static_cast<std::int64_t>(tx) * dx;
        std::uint8_t* d = dst + (std::size_t{y} * out_w + tx) * 4;
        for (std::uint32_t x = tx; x < x_end; ++x, s += dx, d += 4) {
          std::memcpy(d, src + static_cast<std::size_t>(s) * 4, 4);
        }
      }
    }
  }
  return out;
}

}  // namespace vistrel::imaging
