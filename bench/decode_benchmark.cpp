// This layer's decode_rgba8 against each format library decoding the same file straight to RGBA8 into a
// plain buffer, in the same process and run. A format may have several baselines (another library, or
// the same library in another mode); each is checked once to give exactly our pixels, and only those that
// do count. Each benchmark times ours and every baseline in rotating order, in CPU time of the decoding
// thread (wall time where a baseline decodes on several threads), and reports `ratio`, the best time of
// ours over the best time of the fastest identical baseline (the goal is at most 1.05), with every best
// time in milliseconds; a baseline whose pixels differ is reported with `<name>_differs` = 1.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <qoi.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/pixel_buffer.hpp>

#include "decode_fixtures.hpp"

namespace vistrel::bench {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};

// Where a baseline's pixels go. A buffer the benchmark allocates comes from the layer's own allocator
// (large blocks straight from the kernel, with huge pages), so that the ratio compares decoding, not the
// cost of faulting in fresh pages; a buffer that a library allocates itself (qoi_decode) stays its own.
struct PlainBuffer {
  imaging::PixelBuffer ours;
  std::unique_ptr<std::uint8_t, FreeDeleter> library;
  std::uint8_t* get() { return library ? library.get() : ours.data(); }
};

PlainBuffer plain_buffer(std::size_t size) {
  return PlainBuffer{imaging::PixelBuffer(size), nullptr};
}

// The library baselines. Each decodes the whole file to RGBA8 and gives the buffer back, so that the
// work cannot be optimised away.
using Baseline = std::function<PlainBuffer(std::span<const std::uint8_t>)>;

PlainBuffer jpeg_baseline(std::span<const std::uint8_t> file) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t row = std::size_t{cinfo.output_width} * 4;
  auto out = plain_buffer(row * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    for (int i = 0; i < 16; ++i)
      rows[i] = out.get() + (cinfo.output_scanline + static_cast<unsigned>(i)) * row;
    jpeg_read_scanlines(&cinfo, rows, std::min(16U, cinfo.output_height - cinfo.output_scanline));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

PlainBuffer png_baseline(std::span<const std::uint8_t> file) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  std::size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  auto out = plain_buffer(size);
  if (spng_decode_image(ctx, out.get(), size, SPNG_FMT_RGBA8, 0) != 0)
    throw std::runtime_error("spng baseline");
  spng_ctx_free(ctx);
  return out;
}

// libpng's simplified API, which scales 16-bit samples to 8 bits with rounding and adds alpha itself.
// It takes 16-bit samples for linear light unless told otherwise (and then re-encodes them), so it is
// told that they are sRGB values, as this layer reads them.
PlainBuffer libpng_baseline(std::span<const std::uint8_t> file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0)
    throw std::runtime_error("libpng baseline");
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  image.format = PNG_FORMAT_RGBA;
  auto out = plain_buffer(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.get(), 0, nullptr) == 0)
    throw std::runtime_error("libpng baseline");
  return out;
}

// The TurboJPEG API of the same library as the libjpeg baseline, with its default (accurate) settings.
PlainBuffer turbojpeg_baseline(std::span<const std::uint8_t> file) {
  tjhandle handle = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, file.data(), static_cast<unsigned long>(file.size()), &width, &height,
                          &subsampling, &colorspace) != 0)
    throw std::runtime_error("turbojpeg baseline");
  auto out = plain_buffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (tjDecompress2(handle, file.data(), static_cast<unsigned long>(file.size()), out.get(), width, 0, height,
                    TJPF_RGBA, 0) != 0)
    throw std::runtime_error("turbojpeg baseline");
  tjDestroy(handle);
  return out;
}

// libwebp through its advanced API, with or without its own worker thread for filtering.
PlainBuffer webp_config_baseline(std::span<const std::uint8_t> file, bool threads) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  if (WebPGetFeatures(file.data(), file.size(), &config.input) != VP8_STATUS_OK)
    throw std::runtime_error("webp baseline");
  const auto stride = static_cast<std::size_t>(config.input.width) * 4;
  auto out = plain_buffer(stride * static_cast<std::size_t>(config.input.height));
  config.options.use_threads = threads ? 1 : 0;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.get();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = out.ours.size();
  if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK)
    throw std::runtime_error("webp baseline");
  WebPFreeDecBuffer(&config.output);
  return out;
}

PlainBuffer webp_baseline(std::span<const std::uint8_t> file) {
  int width = 0;
  int height = 0;
  WebPGetInfo(file.data(), file.size(), &width, &height);
  const auto stride = static_cast<std::size_t>(width) * 4;
  auto out = plain_buffer(stride * static_cast<std::size_t>(height));
  if (WebPDecodeRGBAInto(file.data(), file.size(), out.get(), out.ours.size(), static_cast<int>(stride)) ==
      nullptr) {
    throw std::runtime_error("webp baseline");
  }
  return out;
}

struct TiffSource {
  std::span<const std::uint8_t> bytes;
  toff_t offset = 0;
};

PlainBuffer tiff_baseline(std::span<const std::uint8_t> file) {
  TiffSource source{file};
  const auto read = [](thandle_t h, void* out, tmsize_t n) -> tmsize_t {
    auto& s = *static_cast<TiffSource*>(h);
    const auto count =
        std::min<toff_t>(static_cast<toff_t>(n), s.bytes.size() - std::min<toff_t>(s.offset, s.bytes.size()));
    std::memcpy(out, s.bytes.data() + s.offset, count);
    s.offset += count;
    return static_cast<tmsize_t>(count);
  };
  const auto write = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
  const auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
    auto& s = *static_cast<TiffSource*>(h);
    s.offset = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.offset : s.bytes.size()) + off;
    return s.offset;
  };
  const auto close = [](thandle_t) { return 0; };
  const auto size = [](thandle_t h) -> toff_t { return static_cast<TiffSource*>(h)->bytes.size(); };
  const auto map = [](thandle_t h, void** base, toff_t* length) {
    auto& s = *static_cast<TiffSource*>(h);
    *base = const_cast<std::uint8_t*>(s.bytes.data());
    *length = s.bytes.size();
    return 1;
  };
  const auto unmap = [](thandle_t, void*, toff_t) {};
  TIFF* tif = TIFFClientOpen("baseline", "r", &source, read, write, seek, close, size, map, unmap);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  auto out = plain_buffer(std::size_t{width} * height * 4);
  if (TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<std::uint32_t*>(out.get()),
                                ORIENTATION_TOPLEFT, 1) == 0) {
    throw std::runtime_error("tiff baseline");
  }
  TIFFClose(tif);
  return out;
}

PlainBuffer qoi_baseline(std::span<const std::uint8_t> file) {
  qoi_desc desc{};
  void* pixels = qoi_decode(file.data(), static_cast<int>(file.size()), &desc, 4);
  return PlainBuffer{{}, std::unique_ptr<std::uint8_t, FreeDeleter>(static_cast<std::uint8_t*>(pixels))};
}

// BMP has no library of its own here. The baseline is the least any decoder must do for a 24-bit
// bottom-up file: read its header fields and turn each BGR pixel into RGBA, row by row.
PlainBuffer bmp_baseline(std::span<const std::uint8_t> file) {
  std::uint32_t offset = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::memcpy(&offset, file.data() + 10, 4);
  std::memcpy(&width, file.data() + 18, 4);
  std::memcpy(&height, file.data() + 22, 4);
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t stride = (w * 3 + 3) & ~std::size_t{3};
  auto out = plain_buffer(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = file.data() + offset + (h - 1 - y) * stride;
    std::uint8_t* dst = out.get() + y * w * 4;
    // One word per pixel (R in the low byte on this little-endian machine) lets the compiler keep the
    // loop tight.
    for (std::size_t x = 0; x < w; ++x, src += 3, dst += 4) {
      const std::uint32_t pixel =
          0xFF000000U | (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
      std::memcpy(dst, &pixel, 4);
    }
  }
  return out;
}

// The calling thread's CPU time (user and system, so page faults count) rather than wall time: the
// machines this runs on are shared, and preemption by other work would otherwise swamp a 5% goal. Where a
// side decodes on more than one thread, only wall time says how long the picture took.
enum class Clock { ThreadCpu, Wall };

double seconds_of(Clock clock, const std::function<void()>& body) {
  const auto now = [clock] {
    timespec t{};
    ::clock_gettime(clock == Clock::Wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double start = now();
  body();
  return now() - start;
}

struct NamedBaseline {
  std::string name;
  Baseline decode;
};

void compare(benchmark::State& state, const std::vector<std::uint8_t>& file,
             const std::vector<NamedBaseline>& baselines, Clock clock) {
  auto probe = imaging::decode_rgba8(file);
  if (!probe) {
    state.SkipWithError(("decode failed: " + imaging::to_string(probe.error())).c_str());
    return;
  }
  // Only a baseline that gives our pixels exactly is one to be measured against.
  std::vector<bool> same;
  for (const auto& baseline : baselines) {
    auto pixels = baseline.decode(file);
    same.push_back(std::memcmp(pixels.get(), probe->pixels.data(), probe->pixels.size()) == 0);
  }
  probe = {};
  double best_ours = 1e30;
  std::vector<double> best(baselines.size(), 1e30);
  std::size_t first = 0;
  for (auto _ : state) {
    double ours = 0;
    // Rotating the order keeps any side from always running on a warmer cache.
    for (std::size_t k = 0; k <= baselines.size(); ++k) {
      const std::size_t side = (first + k) % (baselines.size() + 1);
      if (side == baselines.size()) {
        ours = seconds_of(clock, [&] {
          auto image = imaging::decode_rgba8(file);
          benchmark::DoNotOptimize(image->pixels.data());
        });
        best_ours = std::min(best_ours, ours);
      } else {
        const double t = seconds_of(clock, [&] {
          auto pixels = baselines[side].decode(file);
          benchmark::DoNotOptimize(pixels.get());
        });
        best[side] = std::min(best[side], t);
      }
    }
    first = (first + 1) % (baselines.size() + 1);
    state.SetIterationTime(ours);
  }
  double fastest = 1e30;
  for (std::size_t i = 0; i < baselines.size(); ++i) {
    state.counters[baselines[i].name + "_ms"] = best[i] * 1e3;
    if (same[i]) {
      fastest = std::min(fastest, best[i]);
    } else {
      state.counters[baselines[i].name + "_differs"] = 1;
    }
  }
  state.counters["ratio"] = best_ours / fastest;
  state.counters["ours_ms"] = best_ours * 1e3;
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

// The source pictures, made on first use so that a filtered run encodes only what it measures.
const std::vector<std::uint8_t>& rgb() {
  static const auto pixels = photo_rgb8(kWidth, kHeight, 3);
  return pixels;
}
const std::vector<std::uint8_t>& rgba() {
  static const auto pixels = photo_rgb8(kWidth, kHeight, 4);
  return pixels;
}
const std::vector<std::uint16_t>& rgb16() {
  static const auto pixels = photo_rgb16(kWidth, kHeight);
  return pixels;
}

struct Entry {
  std::string name;
  std::function<std::vector<std::uint8_t>()> encode;
  std::vector<NamedBaseline> baselines;
  Clock clock = Clock::ThreadCpu;
};

// The 16-bit samples in the file's own (big-endian) byte order, so that the file holds the picture the
// samples describe rather than one with noise in every high byte.
std::vector<std::uint8_t> big_endian(const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
  }
  return out;
}

const std::vector<Entry>& entries() {
  const std::vector<NamedBaseline> png = {{"spng", png_baseline}, {"libpng", libpng_baseline}};
  const std::vector<NamedBaseline> webp = {
      {"webp", webp_baseline},
      {"webp_threads", [](std::span<const std::uint8_t> f) { return webp_config_baseline(f, true); }}};
  static const std::vector<Entry> all = {
      {"jpeg",
       [] { return encode_jpeg(rgb(), kWidth, kHeight); },
       {{"libjpeg", jpeg_baseline}, {"turbojpeg", turbojpeg_baseline}}},
      {"png_rgb8", [] { return encode_png(rgb().data(), rgb().size(), kWidth, kHeight, 3, 8); }, png},
      {"png_rgba8", [] { return encode_png(rgba().data(), rgba().size(), kWidth, kHeight, 4, 8); }, png},
      {"png_rgb16",
       [] {
         const auto samples = big_endian(rgb16());
         return encode_png(samples.data(), samples.size(), kWidth, kHeight, 3, 16);
       },
       png},
      {"webp_lossy", [] { return encode_webp(rgb(), kWidth, kHeight, false); }, webp, Clock::Wall},
      {"webp_lossless", [] { return encode_webp(rgb(), kWidth, kHeight, true); }, webp, Clock::Wall},
      {"tiff_none",
       [] { return encode_tiff(rgb(), kWidth, kHeight, COMPRESSION_NONE); },
       {{"libtiff", tiff_baseline}}},
      {"tiff_lzw",
       [] { return encode_tiff(rgb(), kWidth, kHeight, COMPRESSION_LZW); },
       {{"libtiff", tiff_baseline}}},
      {"tiff_deflate",
       [] { return encode_tiff(rgb(), kWidth, kHeight, COMPRESSION_ADOBE_DEFLATE); },
       {{"libtiff", tiff_baseline}}},
      {"qoi", [] { return encode_qoi(rgb(), kWidth, kHeight); }, {{"qoi", qoi_baseline}}},
      {"bmp", [] { return encode_bmp(rgb(), kWidth, kHeight); }, {{"bmp", bmp_baseline}}},
  };
  return all;
}

}  // namespace
}  // namespace vistrel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Silence libtiff's process-wide handlers for the baseline's warnings about the fixture.
  TIFFSetWarningHandler(nullptr);
  for (const auto& entry : vistrel::bench::entries()) {
    benchmark::RegisterBenchmark(("decode_rgba8/" + entry.name).c_str(),
                                 [&entry](benchmark::State& state) {
                                   const auto file = entry.encode();
                                   vistrel::bench::compare(state, file, entry.baselines, entry.clock);
                                 })
        ->UseManualTime()
        ->Iterations(12)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
