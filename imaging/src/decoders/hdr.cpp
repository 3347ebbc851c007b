#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_reader.hpp"
#include "decoder.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr auto kFormat = ImageFormat::Hdr;

std::unexpected<ImageError> malformed(std::string detail) {
  return std::unexpected(format_error(kFormat, std::move(detail)));
}

// One header line without its newline (nor a carriage return before it, which files written on
// Windows carry); Io when the data ends before the newline.
std::expected<std::string_view, ImageError> read_line(ByteReader& in) {
  const auto rest = in.rest();
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::unexpected(end_of_data(kFormat));
  in.skip(end + 1);
  auto line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Where the scanlines of a file go: the picture's size, the count and length of the scanlines, and how
// a scanline's index and a position along it map to the picture's columns and rows.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t scanlines = 0;
  std::uint32_t length = 0;
  bool scanlines_are_rows = true;  // false: each scanline is a column
  bool from_right = false;         // "-X"
  bool from_bottom = false;        // "+Y"
};

// Two axes with their sizes, the first naming what the scanlines run across: "-Y <height> +X <width>"
// is rows from the top, pixels from the left; "+Y" counts rows from the bottom, "-X" columns from the
// right, and an X axis first makes each scanline a column.
std::expected<Layout, ImageError> parse_resolution(std::string_view line) {
  struct Axis {
    std::string_view name;  // such as "-Y"
    std::uint32_t size = 0;
  };
  const auto axis = [](std::string_view& s) -> std::optional<Axis> {
    if (s.size() < 4 || (s[0] != '+' && s[0] != '-') || (s[1] != 'X' && s[1] != 'Y') || s[2] != ' ') {
      return std::nullopt;
    }
    Axis a{s.substr(0, 2)};
    std::uint64_t value = 0;
    std::size_t i = 3;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && value <= UINT32_MAX; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    if (i == 3 || value == 0 || value > UINT32_MAX) return std::nullopt;
    a.size = static_cast<std::uint32_t>(value);
    s.remove_prefix(i);
    return a;
  };
  std::string_view s = line;
  const auto first = axis(s);
  const bool separated = s.starts_with(' ');
  if (separated) s.remove_prefix(1);
  const auto second = separated ? axis(s) : std::nullopt;
  if (!first || !second || !s.empty() || first->name[1] == second->name[1]) {
    return malformed("invalid resolution line");
  }
  Layout layout;
  layout.scanlines = first->size;
  layout.length = second->size;
  layout.scanlines_are_rows = first->name[1] == 'Y';
  layout.width = layout.scanlines_are_rows ? second->size : first->size;
  layout.height = layout.scanlines_are_rows ? first->size : second->size;
  layout.from_right = first->name == "-X" || second->name == "-X";
  layout.from_bottom = first->name == "+Y" || second->name == "+Y";
  return layout;
}

// The new run-length coding of one scanline: the four components one after another, each as runs
// (a count above 128 and one value) and literals (a count up to 128 and that many values).
std::expected<void, ImageError> read_rle_scanline(ByteReader& in, std::uint32_t width, std::uint8_t* rgbe) {
  in.skip(4);  // 2, 2 and the width, checked by the caller
  for (std::size_t c = 0; c < 4; ++c) {
    std::uint32_t x = 0;
    while (x < width) {
      const std::uint8_t code = in.u8();
      if (in.truncated()) return std::unexpected(end_of_data(kFormat));
      const bool run = code > 128;
      const std::uint32_t count = run ? code - 128U : code;
      if (count == 0 || count > width - x) return malformed("invalid run length in a scanline");
      if (run) {
        const std::uint8_t value = in.u8();
        for (std::uint32_t i = 0; i < count; ++i)
          rgbe[(std::size_t{x} + i) * 4 + c] = value;
      } else {
        const auto values = in.take(count);
        for (std::uint32_t i = 0; i < values.size(); ++i)
          rgbe[(std::size_t{x} + i) * 4 + c] = values[i];
      }
      if (in.truncated()) return std::unexpected(end_of_data(kFormat));
      x += count;
    }
  }
  return {};
}

bool is_rle_scanline(const ByteReader& in, std::uint32_t width) {
  if (width < 8 || width > 0x7FFF || in.remaining() < 4) return false;
  const auto head = in.rest().first(4);
  return head[0] == 2 && head[1] == 2 && ((head[2] << 8) | head[3]) == static_cast<int>(width);
}

// The shared exponent scales all three mantissas: value = mantissa * 2^(e - 136); e = 0 is black.
void rgbe_to_float(const std::uint8_t* rgbe, float* out) {
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0.0F;
    return;
  }
  const float scale = std::ldexp(1.0F, static_cast<int>(rgbe[3]) - 136);
  out[0] = static_cast<float>(rgbe[0]) * scale;
  out[1] = static_cast<float>(rgbe[1]) * scale;
  out[2] = static_cast<float>(rgbe[2]) * scale;
}

}  // namespace

DecodeResult decode_hdr(std::span<const std::uint8_t> bytes, Target /*target*/) {
  ByteReader in(bytes);
  auto first = read_line(in);
  if (!first) return std::unexpected(first.error());
  if (*first != "#?RADIANCE" && *first != "#?RGBE") return malformed("missing #?RADIANCE signature");
  while (true) {  // header variables up to the empty line
    auto line = read_line(in);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    if (line->starts_with("FORMAT=")) {
      const auto value = line->substr(7);
      if (value == "32-bit_rle_xyze") {
        return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, kFormat, "XYZE colour format"});
      }
      if (value != "32-bit_rle_rgbe") return malformed("invalid FORMAT " + std::string(value.substr(0, 32)));
    }
  }
  auto resolution_line = read_line(in);
  if (!resolution_line) return std::unexpected(resolution_line.error());
  auto resolution = parse_resolution(*resolution_line);
  if (!resolution) return std::unexpected(resolution.error());
  const Layout& layout = *resolution;
  const std::uint32_t width = layout.width;
  const std::uint32_t height = layout.height;
  const std::uint32_t length = layout.length;

  if (auto fits = check_budget(kFormat, width, height, ColorType::Rgb32F); !fits) {
    return std::unexpected(fits.error());
  }
  // The shortest a scanline can be coded: four 2-byte runs of at most 127 per component after its
  // 4-byte head, or 4 bytes a pixel when it cannot be run-length coded.
  const bool codable = length >= 8 && length <= 0x7FFF;
  const std::uint64_t least_line =
      codable ? 4 + std::uint64_t{8} * ((std::uint64_t{length} + 126) / 127) : 4ULL * length;
  if (least_line * layout.scanlines > in.remaining()) return std::unexpected(end_of_data(kFormat));

  auto image = allocate_image(kFormat, width, height, ColorType::Rgb32F, ColorType::Rgb32F);
  if (!image) return image;
  std::vector<std::uint8_t> rgbe(std::size_t{length} * 4);
  auto* out = reinterpret_cast<float*>(image->samples.data());
  for (std::uint32_t scanline = 0; scanline < layout.scanlines; ++scanline) {
    if (is_rle_scanline(in, length)) {
      if (auto ok = read_rle_scanline(in, length, rgbe.data()); !ok) return std::unexpected(ok.error());
    } else {
      const auto flat = in.take(rgbe.size());
      if (flat.empty()) return std::unexpected(end_of_data(kFormat));
      std::memcpy(rgbe.data(), flat.data(), flat.size());
    }
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint32_t x = layout.scanlines_are_rows ? i : scanline;
      std::uint32_t y = layout.scanlines_are_rows ? scanline : i;
      if (layout.from_right) x = width - 1 - x;
      if (layout.from_bottom) y = height - 1 - y;
      rgbe_to_float(rgbe.data() + std::size_t{i} * 4, out + (std::size_t{y} * width + x) * 3);
    }
  }
  return image;
}

}  // namespace vistrel::imaging::detail
