// The floors of a next-picture step, the work that no way of showing a picture avoids, timed on the
// files given in the same process and the same rounds as each program's own decode path, so that the
// comparison's kinds table (scripts/compare --kinds) sets each viewer's step against them. It prints JSON.
//
//   build/default/bench/step_floors [--rounds N] [--galvon-fit WxH] [--max-side N] FILE...
//
// For each file, in milliseconds per round (the paths take turns in every round):
//   read_warm      the file read into memory that is already faulted in (a buffer read into before)
//   galvon_decode  the imaging layer's fastest decode at the size galvon decodes the picture to, with
//                  the pixels galvon's filter takes: a JPEG at the eighths galvon's fitted decode reduces
//                  it to, through TurboJPEG into a buffer written before; any other picture whole, by
//                  decode_rgba8 (its direct routes to RGBA8)
//   galvon_fitted  galvon's own decode: decode_picture for its main area (EXIF orientation, the fitted
//                  decode, the premultiply), then its scaled copy for the window
//   orlisk_decode  decode_rgba8 of the whole picture (orlisk's load decodes it whole and shrinks only a
//                  picture larger than the largest texture)
//   upload         that picture uploaded as a texture (glTexImage2D, glFinish) to an OpenGL context on the
//                  display named by DISPLAY; absent when no context can be had
// The floors are galvon's, read_warm + galvon_decode, and orlisk's, read_warm + orlisk_decode + upload.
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
#include <optional>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <SDL.h>
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/format.hpp>
#include <vistrel/imaging/orientation.hpp>
#include <vistrel/read_whole_file.hpp>

#include "decode_picture.hpp"
#include "decoder.hpp"
#include "picture_cache.hpp"

namespace {

namespace imaging = vistrel::imaging;
using Clock = std::chrono::steady_clock;

struct Settings {
  int rounds = 5;
  QSize galvon_fit{1008, 723};     // galvon's main area at its start size: 1024 x 768 less padding and bar
  std::uint32_t max_side = 16384;  // the largest texture side of Mesa's software driver
  std::vector<std::string> files;
};

bool parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rounds" && has_value) {
      s.rounds = std::atoi(argv[++i]);
      if (s.rounds < 1) return false;
    } else if (arg == "--galvon-fit" && has_value) {
      int w = 0;
      int h = 0;
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
      s.galvon_fit = {w, h};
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

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A hidden window with an OpenGL context, when one can be had.
class GlContext {
 public:
  GlContext() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    window_ = SDL_CreateWindow("step floors", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window_ != nullptr) context_ = SDL_GL_CreateContext(window_);
  }
  ~GlContext() {
    if (context_ != nullptr) SDL_GL_DeleteContext(context_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  bool ready() const { return context_ != nullptr; }

  // Uploads the picture as orlisk makes a texture of it, waits until the driver has it, and lets it go.
  void upload(const imaging::Rgba8Image& image) const {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
                 static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glFinish();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
};

// The file read whole into `into`, which was written before and keeps its pages.
bool read_warm(const std::string& file, std::vector<std::uint8_t>& into) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::read(fd, into.data() + done, into.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done == into.size();
}

// A JPEG at `eighths` of its size to RGBA8 through TurboJPEG, into `into` (written before); the same
// library, colour conversion and inverse DCT as the imaging layer's reduced decode.
class ReducedJpeg {
 public:
  ReducedJpeg() : handle_(tjInitDecompress()) {}
  ~ReducedJpeg() {
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  ReducedJpeg(const ReducedJpeg&) = delete;
  ReducedJpeg& operator=(const ReducedJpeg&) = delete;

  bool decode(std::span<const std::uint8_t> bytes, unsigned eighths, std::vector<std::uint8_t>& into) {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle_, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colourspace) != 0)
      return false;
    const tjscalingfactor factor{static_cast<int>(eighths), 8};
    const int w = TJSCALED(width, factor);
    const int h = TJSCALED(height, factor);
    into.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    return tjDecompress2(handle_, bytes.data(), static_cast<unsigned long>(bytes.size()), into.data(), w, 0,
                         h, TJPF_RGBA, 0) == 0;
  }

 private:
  tjhandle handle_;
};

// A file name as a JSON string.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

std::uint64_t galvon_step(std::span<const std::uint8_t> bytes, QSize fit) {
  galvon::DecodedPicture decoded = galvon::decode_picture(bytes, fit);
  galvon::Picture picture{std::move(decoded.image), {}, decoded.full_size, false, decoded.opaque};
  if (picture.image.isNull()) return 0;
  const QImage& scaled = galvon::scaled_for(picture, galvon::fitted_size(picture.full_size, QSizeF(fit)));
  return static_cast<std::uint64_t>(scaled.sizeInBytes());
}

// One timed path: its work, false when it failed.
struct Path {
  std::string name;
  std::function<bool()> run;
  std::vector<double> ms{};
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!parse(argc, argv, s)) {
    static_cast<void>(
        std::fputs("usage: step_floors [--rounds N] [--galvon-fit WxH] [--max-side N] FILE...\n", stderr));
    return 2;
  }
  // The GL context comes from SDL on the X display; Qt has no window here.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  const QGuiApplication app(qt_argc, argv);
  const GlContext gl;
  std::printf(
      "{\"settings\": {\"rounds\": %d, \"galvon_fit\": [%d, %d], \"max_side\": %u, \"gl\": %s},\n"
      " \"files\": {",
      s.rounds, s.galvon_fit.width(), s.galvon_fit.height(), s.max_side, gl.ready() ? "true" : "false");
  bool first_file = true;
  for (const std::string& file : s.files) {
    auto read = vistrel::read_whole_file(file);
    if (!read) {
      static_cast<void>(std::fprintf(stderr, "cannot read %s\n", file.c_str()));
      return 1;
    }
    const vistrel::FileBytes bytes = std::move(*read);
    std::vector<std::uint8_t> warm(bytes.size(), 1);
    const auto format = imaging::guess_format(bytes);
    const auto orientation = imaging::exif_orientation(bytes);
    // galvon fits the picture as it is shown: a quarter turn fits it to the file's other axis.
    QSize box = s.galvon_fit;
    if (orientation && *orientation >= 5) box.transpose();
    const imaging::Fit fit{static_cast<std::uint32_t>(box.width()), static_cast<std::uint32_t>(box.height()),
                           true};
    imaging::PictureSize full;
    if (!imaging::decode_rgba8_fitted(bytes, {1, 1, false}, &full)) {
      static_cast<void>(std::fprintf(stderr, "cannot decode %s\n", file.c_str()));
      return 1;
    }
    const unsigned eighths = format == imaging::ImageFormat::Jpeg
                                 ? imaging::detail::jpeg_eighths(full.width, full.height, fit)
                                 : 8;
    ReducedJpeg jpeg;
    std::vector<std::uint8_t> reduced;
    std::optional<imaging::Rgba8Image> whole;
    std::vector<Path> paths{
        {"read_warm", [&] { return read_warm(file, warm); }},
        {"galvon_decode",
         [&] {
           if (format == imaging::ImageFormat::Jpeg) return jpeg.decode(bytes, eighths, reduced);
           return imaging::decode_rgba8(bytes).has_value();
         }},
        {"galvon_fitted", [&] { return galvon_step(bytes, s.galvon_fit) != 0; }},
        {"orlisk_decode",
         [&] {
           whole.reset();
           auto decoded = imaging::decode_rgba8_fitted(bytes, {s.max_side, s.max_side, false});
           if (!decoded) return false;
           whole = std::move(*decoded);
           return true;
         }},
    };
    if (gl.ready()) {
      paths.push_back({"upload", [&] {
                         if (!whole) return false;
                         gl.upload(*whole);
                         return true;
                       }});
    }
    for (int r = 0; r < s.rounds; ++r) {
      for (Path& p : paths) {
        const auto start = Clock::now();
        p.failed = !p.run() || p.failed;
        p.ms.push_back(ms_since(start));
      }
    }
    whole.reset();
    std::printf("%s\n  %s: {\"width\": %u, \"height\": %u, \"eighths\": %u", first_file ? "" : ",",
                json_string(std::filesystem::path(file).filename().string()).c_str(), full.width, full.height,
                eighths);
    for (const Path& p : paths) {
      std::printf(",\n    \"%s\": {\"failed\": %s, \"ms\": [", p.name.c_str(), p.failed ? "true" : "false");
      for (std::size_t i = 0; i < p.ms.size(); ++i)
        std::printf("%s%.3f", i > 0 ? ", " : "", p.ms[i]);
      std::printf("]}");
    }
    std::printf("}");
    first_file = false;
  }
  std::printf("}}\n");
  return 0;
}
