#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "byte_reader.hpp"
#include "decoder.hpp"

namespace {

// qoi_decode allocates its own output through QOI_MALLOC. While a decode runs on this thread the one
// allocation of the expected size is served from the image's own pixel buffer, so the samples land in
// their final place without a copy; any other allocation (the encoder's) is plain malloc.
thread_local std::uint8_t* qoi_target = nullptr;
thread_local std::size_t qoi_target_size = 0;

void* qoi_allocate(std::size_t size) {
  if (qoi_target != nullptr && size == qoi_target_size) {
    return std::exchange(qoi_target, nullptr);
  }
  return std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace

#define QOI_MALLOC(sz) qoi_allocate(sz)
#define QOI_FREE(p) std::free(p)  // NOLINT(cppcoreguidelines-no-malloc)
#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
// qoi.h is C; its casts meet our hook macro, which the compiler then counts as our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <qoi.h>
#pragma GCC diagnostic pop

namespace vistrel::imaging::detail {
namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::uint8_t kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};

// Clears the allocation hook on every way out, so a failed decode cannot leave a stale target behind.
struct TargetGuard {
  TargetGuard(std::uint8_t* target, std::size_t size) {
    qoi_target = target;
    qoi_target_size = size;
  }
  ~TargetGuard() { qoi_target = nullptr; }
  TargetGuard(const TargetGuard&) = delete;
  TargetGuard& operator=(const TargetGuard&) = delete;
};

}  // namespace

DecodeResult decode_qoi(std::span<const std::uint8_t> bytes, Target target) {
  const auto error = [](const char* detail) {
    return std::unexpected(format_error(ImageFormat::Qoi, detail));
  };
  // Data that ends early is the read's failure, not damage.
  const auto ends_early = [] { return std::unexpected(end_of_data(ImageFormat::Qoi)); };
  if (bytes.size() < kHeaderSize + sizeof kEndMarker) return ends_early();
  ByteReader header(bytes);
  if (header.u32be() != QOI_MAGIC) return error("wrong magic number");
  const std::uint32_t width = header.u32be();
  const std::uint32_t height = header.u32be();
  const std::uint8_t channels = header.u8();
  if (width == 0 || height == 0) return error("image has zero width or height");
  if (channels != 3 && channels != 4) return error("channel count is neither 3 nor 4");
  if (header.u8() > 1) return error("unknown colour space");
  // qoi_decode takes the length as an int; no image within the budget encodes to anything near that.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return error("file is too large");
  // qoi_decode fills whatever the chunk stream does not reach with the last pixel instead of failing, so
  // a file cut short is caught by its missing end marker.
  if (!std::equal(std::begin(kEndMarker), std::end(kEndMarker), bytes.end() - sizeof kEndMarker)) {
    return ends_early();
  }

  const ColorType color = channels == 4 ? ColorType::Rgba8 : ColorType::Rgb8;
  if (auto fits = check_budget(ImageFormat::Qoi, width, height, color); !fits)
    return std::unexpected(fits.error());
  // No chunk covers more than 62 pixels (the longest run), so shorter data cannot hold the picture.
  // Without this a few hundred bytes claiming a hundred million pixels would have qoi_decode fill them
  // all with the last colour.
  const std::uint64_t chunk_bytes = bytes.size() - kHeaderSize - sizeof kEndMarker;
  if (std::uint64_t{width} * height > chunk_bytes * 62) return ends_early();
  // For RGBA8 output qoi.h writes four channels directly, saving a conversion pass over the picture.
  const ColorType output = target == Target::Rgba8 ? ColorType::Rgba8 : color;
  auto image = allocate_image(ImageFormat::Qoi, width, height, color, output);
  if (!image) return std::unexpected(image.error());

  qoi_desc desc{};
  void* pixels = nullptr;
  {
    const TargetGuard guard(image->samples.data(), image->samples.size());
    pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc,
                        static_cast<int>(channel_count(output)));
  }
  if (pixels == nullptr) return error("the header was refused");
  if (pixels != image->samples.data()) {
    // Only possible if qoi.h sized its buffer differently from the header's own figures.
    std::free(pixels);  // NOLINT(cppcoreguidelines-no-malloc)
    return error("unexpected output size");
  }
  if (color == ColorType::Rgb8 && output == ColorType::Rgba8) {
    // The stream of a three-channel file may still carry alpha changes, which its RGB samples drop;
    // the RGBA8 form of those samples is opaque.
    // Whole pixels as words, so that the compiler can widen the loop; alpha is the fourth byte, the
    // word's top byte on a little-endian machine and its low one on a big-endian one.
    constexpr std::uint32_t kAlpha = std::endian::native == std::endian::little ? 0xFF000000U : 0xFFU;
    auto* words = reinterpret_cast<std::uint32_t*>(image->samples.data());
    const std::size_t count = image->samples.size() / 4;
    for (std::size_t i = 0; i < count; ++i)
      words[i] |= kAlpha;
    image->opaque = true;
  }
  return image;
}

}  // namespace vistrel::imaging::detail
