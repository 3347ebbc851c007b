// How much of the time and memory each program spends on a picture comes from choices that either design
// could make: for each file given, the decode path of each program as it ships against the same path with
// the other's choice, timed on the same bytes in the same process, the paths taking turns in every round
// so that the machine's load falls on all of them. scripts/compare runs it on its own pictures and writes
// what it prints (JSON) into results.json, where the written comparison takes its figures from.
//
//   build/default/bench/choice_shares [--rounds N] [--galvon-fit WxH] [--orlisk-fit WxH] [--max-side N]
//                                     FILE...
//
// Paths, for each file (each ends with the picture in the form the program hands to its toolkit):
//   galvon          galvon's decode_picture for its main area: EXIF orientation, the fitted decode (a JPEG
//                   reduced to 1/8, 2/8 or 4/8 first where that leaves the filter its margin), the plain
//                   premultiply; then its scaled copy for the window (an enlargement for a small picture)
//   galvon_whole    the same, the JPEG decoded whole before the filter (no reduced decode)
//   orlisk          orlisk's load: the picture whole, shrunk only to the largest texture side, sRGB
//                   premultiply
//   orlisk_fitted   orlisk's load with galvon's choice: decoded for its central area, a JPEG reduced first
//   exif            reading the EXIF orientation tag alone (galvon does, orlisk does not)
// and, on a 24-megapixel picture with a gradient of alpha (the photos have none, and both premultiplies
// return at once for an opaque picture): premultiply_plain (galvon's) against premultiply_srgb (orlisk's),
// and turning it a quarter (EXIF orientation 6) at the size each program decodes a photo to.
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/orientation.hpp>
#include <vistrel/read_whole_file.hpp>

#include "decode_picture.hpp"
#include "picture_cache.hpp"

namespace {

namespace imaging = vistrel::imaging;
using Clock = std::chrono::steady_clock;

struct Settings {
  int rounds = 5;
  QSize galvon_fit{1008, 723};     // galvon's main area at its start size: 1024 x 768 less padding and bar
  QSize orlisk_fit{1200, 740};     // orlisk's central area at its start size: 1200 x 800 less both bars
  std::uint32_t max_side = 16384;  // the largest texture side of Mesa's software driver
  std::vector<std::string> files;
};

bool parse_size(const char* text, QSize& size) {
  int w = 0;
  int h = 0;
  if (std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  size = {w, h};
  return true;
}

bool parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rounds" && has_value) {
      s.rounds = std::atoi(argv[++i]);
      if (s.rounds < 1) return false;
    } else if (arg == "--galvon-fit" && has_value) {
      if (!parse_size(argv[++i], s.galvon_fit)) return false;
    } else if (arg == "--orlisk-fit" && has_value) {
      if (!parse_size(argv[++i], s.orlisk_fit)) return false;
    } else if (arg == "--max-side" && has_value) {
      s.max_side = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      if (s.max_side == 0) return false;
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      s.files.push_back(arg);
    }
  }
  return !s.files.empty();
}

// One timed path: its work, which gives the bytes of the picture it ends with (0: it failed).
struct Path {
  std::string name;
  std::function<std::uint64_t()> run;
  std::vector<double> ms{};
  std::uint64_t bytes = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs every path once per round, in turn, and records its times.
void run_rounds(std::vector<Path>& paths, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (Path& p : paths) {
      const auto start = Clock::now();
      p.bytes = p.run();
      p.ms.push_back(ms_since(start));
    }
  }
}

std::uint64_t bytes_of(const QImage& image) {
  return image.isNull() ? 0 : static_cast<std::uint64_t>(image.sizeInBytes());
}

std::uint64_t bytes_of(const imaging::Rgba8Image& image) {
  return std::uint64_t{image.width} * image.height * 4;
}

// galvon's picture for its main area, and the copy it draws: the whole of its work between the bytes
// and the blit.
std::uint64_t galvon_path(std::span<const std::uint8_t> bytes, QSize fit, bool reduce_jpeg) {
  galvon::Picture picture;
  if (reduce_jpeg) {
    galvon::DecodedPicture decoded = galvon::decode_picture(bytes, fit);
    picture.image = std::move(decoded.image);
    picture.full_size = decoded.full_size;
    picture.opaque = decoded.opaque;
  } else {
    // decode_picture's steps with the whole-picture decode: orientation, fitted decode, turn, premultiply.
    const auto orientation = imaging::exif_orientation(bytes);
    QSize box = fit;
    if (orientation && *orientation >= 5) box.transpose();
    imaging::PictureSize full;
    auto decoded = imaging::decode_rgba8_fitted(
        bytes, {static_cast<std::uint32_t>(box.width()), static_cast<std::uint32_t>(box.height()), false},
        &full);
    if (!decoded) return 0;
    imaging::Rgba8Image image = std::move(*decoded);
    if (orientation) image = imaging::apply_orientation(std::move(image), *orientation);
    imaging::premultiply_plain(image);
    picture.opaque = image.opaque;
    picture.full_size = QSize(static_cast<int>(full.width), static_cast<int>(full.height));
    if (orientation && *orientation >= 5) picture.full_size.transpose();
    const QImage wrapped(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                         static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888_Premultiplied);
    picture.image = wrapped.copy();
  }
  if (picture.image.isNull()) return 0;
  const QImage& scaled = galvon::scaled_for(picture, galvon::fitted_size(picture.full_size, QSizeF(fit)));
  return bytes_of(picture.image) + bytes_of(scaled);
}

std::uint64_t orlisk_path(std::span<const std::uint8_t> bytes, imaging::Fit fit) {
  auto decoded = imaging::decode_rgba8_fitted(bytes, fit);
  if (!decoded) return 0;
  imaging::premultiply_srgb(*decoded);
  return bytes_of(*decoded);
}

// 24 megapixels of photo-like colour under a gradient of alpha across each row.
imaging::Rgba8Image alpha_picture() {
  constexpr std::uint32_t kW = 6000;
  constexpr std::uint32_t kH = 4000;
  imaging::Rgba8Image image{kW, kH, imaging::PixelBuffer(std::size_t{kW} * kH * 4), false};
  std::uint8_t* p = image.pixels.data();
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x * 255 / kW);
      p[1] = static_cast<std::uint8_t>(y * 255 / kH);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
      p[3] = static_cast<std::uint8_t>((x * 7 + y) % 256);
    }
  }
  return image;
}

imaging::Rgba8Image copy_of(const imaging::Rgba8Image& image) {
  imaging::Rgba8Image out{image.width, image.height, imaging::PixelBuffer(bytes_of(image)), image.opaque};
  std::memcpy(out.pixels.data(), image.pixels.data(), bytes_of(image));
  return out;
}

void print_paths(const std::vector<Path>& paths) {
  bool first = true;
  for (const Path& p : paths) {
    std::printf("%s\n    \"%s\": {\"bytes\": %llu, \"ms\": [", first ? "" : ",", p.name.c_str(),
                static_cast<unsigned long long>(p.bytes));
    for (std::size_t i = 0; i < p.ms.size(); ++i)
      std::printf("%s%.3f", i > 0 ? ", " : "", p.ms[i]);
    std::printf("]}");
    first = false;
  }
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!parse(argc, argv, s)) {
    static_cast<void>(std::fputs(
        "usage: choice_shares [--rounds N] [--galvon-fit WxH] [--orlisk-fit WxH] [--max-side N] FILE...\n",
        stderr));
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  const QGuiApplication app(qt_argc, argv);  // galvon's enlargement shares its rows over Qt's pool

  std::printf(
      "{\"settings\": {\"rounds\": %d, \"galvon_fit\": [%d, %d], \"orlisk_fit\": [%d, %d], "
      "\"max_side\": %u},\n \"files\": {",
      s.rounds, s.galvon_fit.width(), s.galvon_fit.height(), s.orlisk_fit.width(), s.orlisk_fit.height(),
      s.max_side);
  bool first_file = true;
  for (const std::string& file : s.files) {
    auto read = vistrel::read_whole_file(file);
    if (!read) {
      static_cast<void>(std::fprintf(stderr, "cannot read %s\n", file.c_str()));
      return 1;
    }
    const vistrel::FileBytes bytes = std::move(*read);
    const auto box = [](QSize size) {
      return imaging::Fit{static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height()),
                          true};
    };
    std::vector<Path> paths{
        {"galvon", [&] { return galvon_path(bytes, s.galvon_fit, true); }},
        {"galvon_whole", [&] { return galvon_path(bytes, s.galvon_fit, false); }},
        {"orlisk",
         [&] {
           return orlisk_path(bytes, {s.max_side, s.max_side, false});
         }},
        {"orlisk_fitted", [&] { return orlisk_path(bytes, box(s.orlisk_fit)); }},
        {"exif", [&] { return static_cast<std::uint64_t>(imaging::exif_orientation(bytes).value_or(0)); }},
    };
    run_rounds(paths, s.rounds);
    std::printf("%s\n  %s: {", first_file ? "" : ",",
                json_string(std::filesystem::path(file).filename().string()).c_str());
    print_paths(paths);
    std::printf("}");
    first_file = false;
  }
  std::printf("},\n \"alpha_picture\": {");

  const imaging::Rgba8Image source = alpha_picture();
  imaging::Rgba8Image work = copy_of(source);
  const QSize galvon_shown = galvon::fitted_size(QSize(6000, 4000), QSizeF(s.galvon_fit));
  imaging::Rgba8Image small{static_cast<std::uint32_t>(galvon_shown.width()),
                            static_cast<std::uint32_t>(galvon_shown.height()),
                            imaging::PixelBuffer(static_cast<std::size_t>(galvon_shown.width()) *
                                                 static_cast<std::size_t>(galvon_shown.height()) * 4),
                            false};
  std::memset(small.pixels.data(), 128, bytes_of(small));
  // Each premultiply runs on a fresh copy of the straight pixels; the copy is timed apart and taken off.
  std::vector<Path> paths{
      {"copy",
       [&] {
         std::memcpy(work.pixels.data(), source.pixels.data(), bytes_of(source));
         return bytes_of(work);
       }},
      {"premultiply_plain",
       [&] {
         std::memcpy(work.pixels.data(), source.pixels.data(), bytes_of(source));
         imaging::premultiply_plain(work);
         return bytes_of(work);
       }},
      {"premultiply_srgb",
       [&] {
         std::memcpy(work.pixels.data(), source.pixels.data(), bytes_of(source));
         imaging::premultiply_srgb(work);
         return bytes_of(work);
       }},
      {"turn_whole", [&] { return bytes_of(imaging::apply_orientation(copy_of(source), 6)); }},
      {"turn_fitted", [&] { return bytes_of(imaging::apply_orientation(copy_of(small), 6)); }},
  };
  run_rounds(paths, s.rounds);
  print_paths(paths);
  std::printf("}}\n");
  return 0;
}
