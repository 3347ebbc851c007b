// The orlisk frame that loads a 24-megapixel JPEG or 8-bit RGB PNG (or a 320 x 200 PNG, where the
// frame's own work and the draw weigh most), against a baseline that does only the work no viewer can
// avoid: read the file into the memory of the last read, decode it to RGBA8 and premultiply it. Both run
// in every iteration, interleaved, and the "ratio" counter is frame time over baseline time. The frame
// uploads to a real OpenGL context when one can be had (the display named by DISPLAY, or a private Xvfb
// started here); otherwise it runs the same load path into a registry without a device, and "gl" reads
// 0. With a context, the baseline's pixels are also uploaded alone into a texture of their size that
// exists already ("upload_ms"), and "floor_ratio" is frame time over baseline plus that upload: the
// floor of a viewer that decodes the whole picture and draws it from a texture. Pixel blocks are kept
// from one step to the next as orlisk keeps them.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/spare_blocks.hpp>
#include <vistrel/read_whole_file.hpp>

#include "app/frame.hpp"
#include "app/load.hpp"
#include "app/viewer.hpp"
#include "imaging/tests/fixtures.hpp"
#include "shell/fonts.hpp"
#include "shell/gl_device.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

enum class Pictures {
  SameSizePhotos,   // the same 24-megapixel JPEG three times: each texture reuses the storage of the last
  MixedSizePhotos,  // three of different shapes and the same pixel count: no texture can reuse another's
  SmallPngs,        // three 320 x 200 RGB PNGs of grainy gradients
  SameSizePngs,     // one 24-megapixel 8-bit RGB PNG of grainy gradients, three times
};

// A folder of three pictures, so that every step loads one afresh.
class Fixture {
 public:
  explicit Fixture(Pictures pictures) {
    path_ = temp_.path();
    if (pictures == Pictures::SmallPngs) {
      for (const char* name : {"a.png", "b.png", "c.png"})
        write_png(path_ / name, 320, 200);
      return;
    }
    if (pictures == Pictures::SameSizePngs) {
      write_png(path_ / "a.png", kWidth, kHeight);
      fs::copy_file(path_ / "a.png", path_ / "b.png");
      fs::copy_file(path_ / "a.png", path_ / "c.png");
      return;
    }
    write_jpeg(path_ / "a.jpg", kWidth, kHeight);
    if (pictures == Pictures::MixedSizePhotos) {
      write_jpeg(path_ / "b.jpg", kHeight, kWidth);
      write_jpeg(path_ / "c.jpg", 4899, 4899);
    } else {
      fs::copy_file(path_ / "a.jpg", path_ / "b.jpg");
      fs::copy_file(path_ / "a.jpg", path_ / "c.jpg");
    }
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  const fs::path& path() const { return path_; }

 private:
  // Smooth gradients with noise on top, at quality 90: about the size and entropy of a camera photo.
  static void write_jpeg(const fs::path& file, int width, int height) {
    std::minstd_rand noise(7);
    // Streamed to the file row by row, so that the 24-megapixel picture is never held whole.
    const auto row = [&](std::uint32_t y, std::span<std::uint8_t> samples) {
      for (int x = 0; x < width; ++x) {
        const auto n = static_cast<int>(noise() % 24);
        const auto yi = static_cast<int>(y);
        samples[std::size_t(x) * 3] = static_cast<JSAMPLE>((x * 255 / width + n) & 0xff);
        samples[std::size_t(x) * 3 + 1] = static_cast<JSAMPLE>((yi * 255 / height + n) & 0xff);
        samples[std::size_t(x) * 3 + 2] = static_cast<JSAMPLE>(((x + yi) * 127 / width + n) & 0xff);
      }
    };
    const vistrel::imaging::testing::JpegOptions options{.in = JCS_RGB, .quality = 90, .full_chroma = false};
    if (!vistrel::imaging::testing::write_jpeg(file, static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), row, options)) {
      std::abort();
    }
  }
  // A gradient with grain on top, so that it compresses about as a small photo does.
  static void write_png(const fs::path& file, std::uint32_t width, std::uint32_t height) {
    std::minstd_rand noise(11);
    std::vector<std::uint8_t> rows(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto n = static_cast<std::uint32_t>(noise() % 16);
        std::uint8_t* px = &rows[(std::size_t(y) * width + x) * 3];
        px[0] = static_cast<std::uint8_t>((x * 200 / width + n) & 0xff);
        px[1] = static_cast<std::uint8_t>((y * 200 / height + n) & 0xff);
        px[2] = static_cast<std::uint8_t>(((x + y) * 100 / width + n) & 0xff);
      }
    }
    const spng_ihdr ihdr{.width = width,
                         .height = height,
                         .bit_depth = 8,
                         .color_type = SPNG_COLOR_TYPE_TRUECOLOR,
                         .compression_method = 0,
                         .filter_method = 0,
                         .interlace_method = 0};
    const auto png = vistrel::imaging::testing::encode_png(ihdr, rows);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr || std::fwrite(png.data(), 1, png.size(), out) != png.size()) std::abort();
    if (std::fclose(out) != 0) std::abort();
  }
  vistrel::testing::TempFolder temp_;  // removed with everything in it
  fs::path path_;
};

// A private X server for the benchmark's lifetime, started only when no DISPLAY is set.
class PrivateXServer {
 public:
  PrivateXServer() {
    // The benchmark sets the variable before any thread of its own exists.
    if (std::getenv("DISPLAY") != nullptr) return;  // NOLINT(concurrency-mt-unsafe)
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1600x1000x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char ch = 0;
    while (pid_ != 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n')
      number += ch;
    ::close(fds[0]);
    if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  }
  ~PrivateXServer() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

 private:
  pid_t pid_ = 0;
};

// A hidden window with an OpenGL 3.3 core context and Dear ImGui's renderer on it, when one can be had.
struct GlSession {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool renderer = false;

  GlSession() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window = SDL_CreateWindow("orlisk benchmark", 0, 0, 1200, 800, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window != nullptr) context = SDL_GL_CreateContext(window);
  }
  ~GlSession() {
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    if (context != nullptr) SDL_GL_DeleteContext(context);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  GlSession(const GlSession&) = delete;
  GlSession& operator=(const GlSession&) = delete;
};

vistrel::imaging::Rgba8Image baseline_load(const fs::path& file, vistrel::FileBytes& bytes) {
  if (!vistrel::read_whole_file(file, bytes)) std::abort();
  auto image = vistrel::imaging::decode_rgba8(bytes);
  if (!image) std::abort();
  vistrel::imaging::premultiply_srgb(*image);
  benchmark::DoNotOptimize(image->pixels.data());
  return std::move(*image);
}

// A texture of the pictures' size that the bare upload writes into, as the frame's step writes into the
// texture on display.
struct UploadTarget {
  GLuint name = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  UploadTarget() = default;
  UploadTarget(const UploadTarget&) = delete;
  UploadTarget& operator=(const UploadTarget&) = delete;
  ~UploadTarget() {
    if (name != 0) glDeleteTextures(1, &name);
  }

  // The time to write `image` into the texture, made (outside the time) when the size is new.
  std::chrono::steady_clock::duration upload(const vistrel::imaging::Rgba8Image& image) {
    if (name == 0 || width != image.width || height != image.height) {
      if (name != 0) glDeleteTextures(1, &name);
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
                   static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
      glFinish();
      width = image.width;
      height = image.height;
    }
    const auto t0 = std::chrono::steady_clock::now();
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(image.width),
                    static_cast<GLsizei>(image.height), GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glFinish();
    return std::chrono::steady_clock::now() - t0;
  }
};

void run_load_frames(benchmark::State& state, Pictures pictures) {
  const Fixture fixture(pictures);
  static const PrivateXServer x;  // one server for every run of the program
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1200, 800);
  const orlisk::Fonts fonts = orlisk::load_fonts(*io.Fonts, 1.0F);
  std::optional<GlSession> gl;
  gl.emplace();
  orlisk::TextureRegistry textures;
  if (gl->context != nullptr && ImGui_ImplOpenGL3_Init("#version 330 core")) {
    gl->renderer = true;
    textures.device = orlisk::gl_texture_device();
    textures.has_device = true;
    textures.max_side = orlisk::gl_max_texture_side();
  }

  orlisk::Viewer v;
  vistrel::FileBytes baseline_bytes;
  std::optional<UploadTarget> target;
  if (gl->renderer) target.emplace();
  const char* extension =
      pictures == Pictures::SmallPngs || pictures == Pictures::SameSizePngs ? ".png" : ".jpg";
  for (const char* name : {"a", "b", "c"})
    v.state.paths.push_back(fixture.path() / (std::string(name) + extension));
  using Clock = std::chrono::steady_clock;
  Clock::duration frame_time{};
  Clock::duration baseline_time{};
  Clock::duration upload_time{};
  std::uint64_t round = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop's counter
    // The baseline decodes the very file that the frame's step loads.
    const fs::path next = v.state.paths[(v.state.index + 1) % v.state.paths.size()];
    const auto baseline = [&] {
      const auto t0 = Clock::now();
      const vistrel::imaging::Rgba8Image image = baseline_load(next, baseline_bytes);
      const auto decoded = Clock::now() - t0;
      if (target) upload_time += target->upload(image);
      return decoded;
    };
    const auto frame = [&] {
      const auto t0 = Clock::now();
      if (gl->renderer) ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      orlisk::FrameContext context{textures, fonts, {.l = true}, std::nullopt};
      orlisk::update(v, context);
      ImGui::Render();
      if (gl->renderer) {
        // As the window draws: cleared to the central area's colour, the frame's draw lists over it.
        const auto& c = orlisk::kCentralAreaColour;
        glViewport(0, 0, 1200, 800);
        glClearColor(static_cast<float>(c[0]) / 255.0F, static_cast<float>(c[1]) / 255.0F,
                     static_cast<float>(c[2]) / 255.0F, 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();  // the upload and the draw are done, not just queued
      }
      orlisk::free_released_textures(textures);
      return Clock::now() - t0;
    };
    // Alternate which goes first, so that neither pays for what the other left behind.
    Clock::duration f{};
    if (round++ % 2 == 0) {
      baseline_time += baseline();
      f = frame();
    } else {
      f = frame();
      baseline_time += baseline();
    }
    frame_time += f;
    if (!v.texture || v.state.status.find('(') == std::string::npos)
      state.SkipWithError(v.state.status.c_str());
    state.SetIterationTime(std::chrono::duration<double>(f).count());
  }
  state.counters["ratio"] = std::chrono::duration<double>(frame_time).count() /
                            std::chrono::duration<double>(baseline_time).count();
  const auto mean_ms = [&state](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["baseline_ms"] = mean_ms(baseline_time);
  state.counters["upload_ms"] = mean_ms(upload_time);
  state.counters["floor_ratio"] = std::chrono::duration<double>(frame_time).count() /
                                  std::chrono::duration<double>(baseline_time + upload_time).count();
  state.counters["frame_ms"] = mean_ms(frame_time);
  state.counters["gl"] = gl->renderer ? 1 : 0;
  v = orlisk::Viewer{};
  orlisk::free_released_textures(textures);
  target.reset();
  gl.reset();
  ImGui::DestroyContext();
}

// Named as Google Benchmark names its cases.
void BM_LoadFrame(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  run_load_frames(state, state.range(0) != 0 ? Pictures::MixedSizePhotos : Pictures::SameSizePhotos);
}

void BM_SmallPictureFrame(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  run_load_frames(state, Pictures::SmallPngs);
}

void BM_PngLoadFrame(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  run_load_frames(state, Pictures::SameSizePngs);
}

BENCHMARK(BM_LoadFrame)
    ->ArgName("mixed_sizes")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

BENCHMARK(BM_SmallPictureFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

BENCHMARK(BM_PngLoadFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  // As orlisk's own main: each step decodes into the blocks the step before let go of.
  vistrel::imaging::keep_spare_blocks(orlisk::kKeptPixelBlocks);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
