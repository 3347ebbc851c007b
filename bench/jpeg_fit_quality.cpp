// How close galvon's picture of a large JPEG, decoded for its window, comes to the whole picture decoded
// and filtered down the same way, for a range of window sizes at display scale 1 and 2. For each it prints
// the size shown, the eighths decoded before (the least eighth covering the shown size, then Qt's smooth
// scaling, as galvon did) and now (decode_rgba8_fitted: the least eighth leaving the area filter its
// margin, then the area filter), and the PSNR of each against the whole picture scaled by the same filter.
// The last columns hold both against one reference of their own, the whole picture averaged over each
// output pixel's area in sRGB values in double precision, for comparing the two filters; and the PSNR
// that every eighth would give with the area filter.
//
//   build/default/bench/jpeg_fit_quality --make photo.jpg [WIDTH HEIGHT]   (a photo-like JPEG, 4000 x 3000
//                                                                          unless given; see make_photo)
//   build/default/bench/jpeg_fit_quality photo.jpg
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <jpeglib.h>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/resize.hpp>

#include "area_filter.hpp"
#include "imaging/tests/fixtures.hpp"

namespace {

namespace imaging = vistrel::imaging;
using Bytes = std::vector<std::uint8_t>;

// RGB of an RGBA8 picture, width * height * 3 values.
struct Rgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<double> values;
};

Rgb rgb_of(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  Rgb out{width, height, {}};
  out.values.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        out.values.push_back(rgba[y * stride + std::size_t{x} * 4 + static_cast<std::size_t>(c)]);
  return out;
}

Rgb rgb_of(const imaging::Rgba8Image& image) {
  return rgb_of(image.pixels.data(), image.width, image.height, std::size_t{image.width} * 4);
}

Rgb rgb_of(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  return rgb_of(rgba.constBits(), static_cast<std::uint32_t>(rgba.width()),
                static_cast<std::uint32_t>(rgba.height()), static_cast<std::size_t>(rgba.bytesPerLine()));
}

double psnr(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height) return std::nan("");
  double sum = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    sum += (a.values[i] - b.values[i]) * (a.values[i] - b.values[i]);
  const double mse = sum / static_cast<double>(a.values.size());
  return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

// The whole picture averaged over each output pixel's area in sRGB values, in double precision.
Rgb area_in_srgb(const imaging::Rgba8Image& in, imaging::PictureSize shown) {
  Rgb out{shown.width, shown.height, std::vector<double>(std::size_t{shown.width} * shown.height * 3)};
  const double sx = static_cast<double>(in.width) / shown.width;
  const double sy = static_cast<double>(in.height) / shown.height;
  for (std::uint32_t oy = 0; oy < shown.height; ++oy) {
    const double y0 = oy * sy;
    const double y1 = (oy + 1) * sy;
    for (std::uint32_t ox = 0; ox < shown.width; ++ox) {
      const double x0 = ox * sx;
      const double x1 = (ox + 1) * sx;
      double sum[3] = {};
      for (auto y = static_cast<std::uint32_t>(y0); y < std::min<double>(in.height, std::ceil(y1)); ++y) {
        const double h = std::min(y + 1.0, y1) - std::max<double>(y, y0);
        for (auto x = static_cast<std::uint32_t>(x0); x < std::min<double>(in.width, std::ceil(x1)); ++x) {
          const double w = (std::min(x + 1.0, x1) - std::max<double>(x, x0)) * h;
          const std::uint8_t* p = in.pixels.data() + (std::size_t{y} * in.width + x) * 4;
          for (int c = 0; c < 3; ++c)
            sum[c] += w * p[c];
        }
      }
      for (int c = 0; c < 3; ++c)
        out.values[(std::size_t{oy} * shown.width + ox) * 3 + static_cast<std::size_t>(c)] =
            sum[c] / (sx * sy);
    }
  }
  return out;
}

// The library's own decode at m/8, as RGBA8.
imaging::Rgba8Image decoded_at(const Bytes& jpeg, unsigned m) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  cinfo.scale_num = m;
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  imaging::Rgba8Image out{cinfo.output_width, cinfo.output_height,
                          imaging::PixelBuffer(std::size_t{cinfo.output_width} * cinfo.output_height * 4),
                          true};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t{cinfo.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// `in` filtered down to `shown` by the area filter that decode_rgba8_fitted uses.
imaging::Rgba8Image area_filtered(const imaging::Rgba8Image& in, imaging::PictureSize shown) {
  imaging::Rgba8Image out{shown.width, shown.height,
                          imaging::PixelBuffer(std::size_t{shown.width} * shown.height * 4), true};
  const imaging::detail::AreaFilter filter(in.width, in.height, out);
  const std::uint8_t* pixels = in.pixels.data();
  filter.run(0, out.height, imaging::detail::kPixelsPerBand,
             [pixels, &in](std::uint32_t first, std::uint32_t, imaging::Rgba8Image&) {
               return pixels + std::size_t{first} * in.width * 4;
             });
  return out;
}

// Qt's smooth scaling of a picture as galvon handed it over (opaque, so premultiplied as it is).
QImage qt_scaled(const imaging::Rgba8Image& image, imaging::PictureSize shown) {
  const QImage source(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                      static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888_Premultiplied);
  return source.scaled(static_cast<int>(shown.width), static_cast<int>(shown.height), Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
}

// The eighths galvon decoded before: the least whose size covers the shown size.
unsigned covering_eighths(std::uint32_t width, std::uint32_t height, imaging::PictureSize shown) {
  for (unsigned m = 1; m < 8; ++m) {
    if ((std::uint64_t{width} * m + 7) / 8 >= shown.width &&
        (std::uint64_t{height} * m + 7) / 8 >= shown.height)
      return m;
  }
  return 8;
}

// A value in -1..1 for lattice point (x, y) of layer `layer`, the same on every run.
double lattice(std::uint32_t x, std::uint32_t y, std::uint32_t layer) {
  std::uint32_t h = x * 0x8DA6B343U ^ y * 0xD8163841U ^ layer * 0xCB1AB31FU;
  h ^= h >> 15;
  h *= 0x2C1B3C6DU;
  h ^= h >> 12;
  h *= 0x297A2D39U;
  h ^= h >> 15;
  return static_cast<double>(h) / 2147483647.5 - 1.0;
}

// Value noise of cells `cell` pixels wide, smoothly interpolated.
double value_noise(double x, double y, double cell, std::uint32_t layer) {
  const double u = x / cell;
  const double v = y / cell;
  const auto ix = static_cast<std::uint32_t>(u);
  const auto iy = static_cast<std::uint32_t>(v);
  const double fx = u - ix;
  const double fy = v - iy;
  const double sx = fx * fx * (3 - 2 * fx);
  const double sy = fy * fy * (3 - 2 * fy);
  const double top = lattice(ix, iy, layer) + (lattice(ix + 1, iy, layer) - lattice(ix, iy, layer)) * sx;
  const double bottom =
      lattice(ix, iy + 1, layer) + (lattice(ix + 1, iy + 1, layer) - lattice(ix, iy + 1, layer)) * sx;
  return top + (bottom - top) * sy;
}

// A photo-like picture: regions with sharp, irregular edges at several scales (where noise fields of
// cells 400, 100 and 25 pixels cross a threshold), each with a colour and a texture of its own whose
// octaves, from cells of 2 to 512 pixels, have equal amplitude, as natural scenes' do; JPEG quality 90
// with 4:2:0 subsampling, as a camera writes it.
bool make_photo(const char* path, std::uint32_t width, std::uint32_t height) {
  return imaging::testing::write_jpeg(
      path, width, height,
      [&](std::uint32_t y, std::span<std::uint8_t> row) {
        for (std::uint32_t x = 0; x < width; ++x) {
          std::uint32_t region = 0;
          for (const std::uint32_t cell : {400U, 100U, 25U})
            region = region * 2 + (value_noise(x, y, cell, cell) > 0 ? 1U : 0U);
          for (int c = 0; c < 3; ++c) {
            const auto layer = region * 4 + static_cast<std::uint32_t>(c);
            double texture = 0;
            for (std::uint32_t octave = 1; octave <= 9; ++octave)
              texture +=
                  value_noise(x, y, std::ldexp(1.0, static_cast<int>(octave)), 1000 + layer * 16 + octave);
            const double value = 128 + 70 * lattice(region, static_cast<std::uint32_t>(c), 7) + 12 * texture;
            row[std::size_t{x} * 3 + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
          }
        }
      },
      {.in = JCS_RGB, .quality = 90, .full_chroma = false});
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 5) && std::strcmp(argv[1], "--make") == 0) {
    const auto width = static_cast<std::uint32_t>(argc == 5 ? std::strtoul(argv[3], nullptr, 10) : 4000);
    const auto height = static_cast<std::uint32_t>(argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 3000);
    return make_photo(argv[2], width, height) ? 0 : 1;
  }
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: jpeg_fit_quality PHOTO.jpg | --make PHOTO.jpg [WIDTH HEIGHT]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes jpeg{std::istreambuf_iterator<char>(in), {}};
  const auto whole = imaging::decode_rgba8(jpeg);
  if (!whole) {
    (void)std::fprintf(stderr, "%s: %s\n", argv[1], imaging::to_string(whole.error()).c_str());
    return 1;
  }
  // galvon's main area is its window less 16 pixels across and 45 down (margins and the status line).
  const struct {
    int width, height;
  } windows[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 800}, {1600, 1000}, {1920, 1080}, {2560, 1440}};
  std::printf("%-14s %-10s %-13s | %-23s | %-39s | %s\n", "", "", "eighths", "PSNR dB vs the whole,",
              "PSNR dB vs the whole's sRGB area average", "vs the whole, area filter,");
  std::printf("%-14s %-10s %6s %6s | %11s %11s | %9s %9s %9s %9s | %s\n", "window@scale", "shown", "before",
              "after", "before", "after", "before", "whole Qt", "after", "whole", "from m/8 for m = 1 .. 8");
  for (const int scale : {1, 2}) {
    for (const auto& w : windows) {
      const imaging::Fit fit{static_cast<std::uint32_t>((w.width - 16) * scale),
                             static_cast<std::uint32_t>((w.height - 45) * scale), true};
      const imaging::PictureSize shown =
          imaging::detail::fitted_size(whole->width, whole->height, fit.width, fit.height, UINT64_MAX);
      if (shown.width == whole->width && shown.height == whole->height) continue;  // shown whole

      const unsigned before_m = covering_eighths(whole->width, whole->height, shown);
      const Rgb before =
          rgb_of(before_m == 8 ? qt_scaled(*whole, shown) : qt_scaled(decoded_at(jpeg, before_m), shown));
      const Rgb whole_qt = rgb_of(qt_scaled(*whole, shown));
      const auto after_image = imaging::decode_rgba8_fitted(jpeg, fit);
      const Rgb after = rgb_of(*after_image);
      const Rgb whole_area = rgb_of(area_filtered(*whole, shown));
      const Rgb own = area_in_srgb(*whole, shown);
      unsigned after_m = 8;
      for (const unsigned m : {4U, 2U, 1U}) {
        const auto size = decoded_at(jpeg, m);
        if (size.width >= imaging::kJpegMargin * shown.width &&
            size.height >= imaging::kJpegMargin * shown.height)
          after_m = m;  // the least of the three that leaves the margin
      }
      char label[32];
      (void)std::snprintf(label, sizeof label, "%dx%d@%d", w.width, w.height, scale);
      char size[32];
      (void)std::snprintf(size, sizeof size, "%ux%u", shown.width, shown.height);
      std::printf("%-14s %-10s %4u/8 %4u/8 | %11.1f %11.1f | %9.1f %9.1f %9.1f %9.1f |", label, size,
                  before_m, after_m, psnr(before, whole_qt), psnr(after, whole_area), psnr(before, own),
                  psnr(whole_qt, own), psnr(after, own), psnr(whole_area, own));
      for (unsigned m = 1; m <= 8; ++m) {
        const auto decoded = decoded_at(jpeg, m);
        if (decoded.width < shown.width || decoded.height < shown.height) {
          std::printf("    -");
          continue;
        }
        std::printf(" %5.1f", psnr(rgb_of(area_filtered(decoded, shown)), whole_area));
      }
      std::printf("\n");
    }
  }
  return 0;
}
