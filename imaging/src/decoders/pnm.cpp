/*
 * Decodes the PBM, PGM, PPM and PAM pictures whose files open with P1 to P7. The header is read
 * first, into one Header whatever the kind, and from then on its depth and maxval decide the
 * output colour type and the width of a sample. The picture's size is held against the budget and
 * against the input left before memory is allocated for it. One of three raster readers then fills
 * the image: packed bits directly, ASCII and binary samples through a table that scales them to
 * the full output range. A failure at any step ends the decoding with an ImageError.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "byte_reader.hpp"
#include "decoder.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr auto kFormat = ImageFormat::Pnm;

// Gives std::unexpected rather than a bare error, so that functions with different value types can
// return it as it is.
std::unexpected<ImageError> malformed(std::string detail) {
  return std::unexpected(format_error(kFormat, std::move(detail)));
}

bool is_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// Skips white space and comments, which run from '#' to the end of the line.
void skip_space_and_comments(ByteReader& in) {
  while (in.remaining() > 0) {
    const std::uint8_t c = in.peek();
    if (c == '#') {
      // Stops before the line's end, which the outer loop then skips as white space.
      while (in.remaining() > 0 && in.peek() != '\n' && in.peek() != '\r')
        in.skip(1);
    } else if (is_space(c)) {
      in.skip(1);
    } else {
      return;
    }
  }
}

// A decimal number of at most `limit`. Digits beyond the limit are still consumed, so that a long run of
// them costs one pass over the input and no overflow.
std::expected<std::uint32_t, ImageError> read_number(ByteReader& in, std::uint32_t limit,
                                                     std::string_view what) {
  if (in.remaining() == 0) return std::unexpected(end_of_data(kFormat));
  if (!is_digit(in.peek())) return malformed("invalid " + std::string(what));
  std::uint64_t value = 0;
  while (in.remaining() > 0 && is_digit(in.peek())) {
    // Once above the limit the value stays at limit + 1, since ten times that is larger still.
    // With a limit of 65535, "700000" goes 7, 70, 700, 7000, then 70000 cut to 65536, and 655360
    // cut to 65536 again, which the test below refuses. Even for a limit of 2^32 - 1 the product
    // fits in 64 bits.
    value = std::min<std::uint64_t>(value * 10 + (in.u8() - '0'), std::uint64_t{limit} + 1);
  }
  if (value > limit) return malformed(std::string(what) + " out of range");
  return static_cast<std::uint32_t>(value);
}

// The upper bound is enforced while the digits are read, the lower one afterwards, so a width of 0
// is reported with its value and one that is too large as out of range.
std::expected<std::uint32_t, ImageError> header_number(ByteReader& in, std::uint32_t low, std::uint32_t high,
                                                       std::string_view what) {
  skip_space_and_comments(in);
  auto value = read_number(in, high, what);
  if (value && *value < low) return malformed("invalid " + std::string(what) + " " + std::to_string(*value));
  return value;
}

// Once read_header has succeeded, the sides and maxval are at least 1 and depth is 1 to 4. The
// scaling divides by maxval and color_type knows no other depth, so a new header form must keep to
// these ranges.
struct Header {
  char kind = '1';  // the digit after 'P'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 1;  // samples a pixel
  std::uint32_t maxval = 1;
  bool invert = false;  // PBM bitmaps store 1 for black
};

// The default case stands for four samples: a greater depth was refused with the header.
ColorType color_type(const Header& h) {
  const bool wide = h.maxval > 255;
  switch (h.depth) {
    case 1:
      return wide ? ColorType::L16 : ColorType::L8;
    case 2:
      return wide ? ColorType::La16 : ColorType::La8;
    case 3:
      return wide ? ColorType::Rgb16 : ColorType::Rgb8;
    default:
      return wide ? ColorType::Rgba16 : ColorType::Rgba8;
  }
}

// Names are compared exactly. A known name with the wrong depth is malformed, such as RGB_ALPHA
// with a depth of 3, while an unknown name is only unsupported.
std::expected<void, ImageError> read_pam_tuple_type(Header& h, std::string_view tuple_type) {
  struct Known {
    std::string_view name;
    std::uint32_t depth;
  };
  constexpr Known kKnown[] = {{"BLACKANDWHITE", 1},       {"GRAYSCALE", 1},       {"RGB", 3},
                              {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
  if (tuple_type.empty()) {  // no TUPLTYPE line: the depth alone says what the samples are
    // Any depth is valid; beyond four samples there is no telling which are colour.
    if (h.depth > 4) {
      return std::unexpected(
          ImageError{ErrorKind::UnsupportedFeature, kFormat, "depth " + std::to_string(h.depth)});
    }
    return {};
  }
  for (const auto& known : kKnown) {
    if (known.name != tuple_type) continue;
    if (known.depth != h.depth) {
      return malformed("depth " + std::to_string(h.depth) + " does not fit tuple type " +
                       std::string(tuple_type));
    }
    return {};
  }
  return std::unexpected(
      ImageError{ErrorKind::UnsupportedFeature, kFormat, "tuple type " + std::string(tuple_type)});
}

// The PAM header: lines of a keyword and its value, up to ENDHDR.
std::expected<Header, ImageError> read_pam_header(ByteReader& in) {
  // Zero marks depth and maxval as not yet given: header_number refuses a 0 in the file, so one
  // left after the loop means that the line is missing.
  Header h{.kind = '7', .depth = 0, .maxval = 0};
  bool have_width = false;
  bool have_height = false;
  std::string tuple_type;
  while (true) {
    skip_space_and_comments(in);
    if (in.remaining() == 0) return std::unexpected(end_of_data(kFormat));
    std::string keyword;
    // No known keyword reaches 16 characters, so a longer word can be cut there and is still
    // refused, with a short error text.
    while (in.remaining() > 0 && !is_space(in.peek()) && keyword.size() < 16) {
      keyword.push_back(static_cast<char>(in.u8()));
    }
    if (keyword == "ENDHDR") {
      // The raster begins after the end of this line.
      while (in.remaining() > 0 && in.peek() != '\n')
        in.skip(1);
      // Takes the newline itself, so that the raster starts at the next byte.
      in.skip(1);
      break;
    }
    // Starts as a success, so that the one check at the end of the loop also serves TUPLTYPE,
    // which reads no number. On a failure the 0 from value_or is stored but never used, as that
    // check returns. A repeated numeric field replaces the earlier one.
    std::expected<std::uint32_t, ImageError> value{0U};
    if (keyword == "WIDTH") {
      value = header_number(in, 1, UINT32_MAX, "width");
      h.width = value.value_or(0);
      have_width = true;
    } else if (keyword == "HEIGHT") {
      value = header_number(in, 1, UINT32_MAX, "height");
      h.height = value.value_or(0);
      have_height = true;
    } else if (keyword == "DEPTH") {
      value = header_number(in, 1, UINT32_MAX, "depth");
      h.depth = value.value_or(0);
    } else if (keyword == "MAXVAL") {
      value = header_number(in, 1, 65535, "maxval");
      h.maxval = value.value_or(0);
    } else if (keyword == "TUPLTYPE") {
      // Skips blanks and tabs but no line end, so that an empty TUPLTYPE does not take the next
      // line as its value.
      while (in.remaining() > 0 && (in.peek() == ' ' || in.peek() == '\t'))
        in.skip(1);
      std::string part;
      while (in.remaining() > 0 && in.peek() != '\n' && in.peek() != '\r' && part.size() < 64) {
        part.push_back(static_cast<char>(in.u8()));
      }
      while (!part.empty() && is_space(static_cast<std::uint8_t>(part.back())))
        part.pop_back();
      if (!tuple_type.empty()) tuple_type += ' ';  // repeated lines are joined
      tuple_type += part;
      // Bounds the joined text, which repeated lines could otherwise grow with the input: two
      // parts of 40 characters make 81 with the space between them and are refused.
      if (tuple_type.size() > 64) return malformed("invalid tuple type");
    } else {
      return malformed("unknown header field " + keyword);
    }
    if (!value) return std::unexpected(value.error());
  }
  if (in.truncated()) return std::unexpected(end_of_data(kFormat));
  if (!have_width) return malformed("missing WIDTH");
  if (!have_height) return malformed("missing HEIGHT");
  if (h.depth == 0) return malformed("missing DEPTH");
  if (h.maxval == 0) return malformed("missing MAXVAL");
  if (auto ok = read_pam_tuple_type(h, tuple_type); !ok) return std::unexpected(ok.error());
  return h;
}

std::expected<Header, ImageError> read_header(ByteReader& in) {
  in.skip(1);  // 'P'
  Header h;
  h.kind = static_cast<char>(in.u8());
  // Comes before the test of the digit, so that input too short for a magic number is reported as
  // ended, not as malformed.
  if (in.truncated()) return std::unexpected(end_of_data(kFormat));
  if (h.kind < '1' || h.kind > '7') return malformed("invalid magic number");
  if (h.kind == '7') {
    if (!is_space(in.peek())) return malformed("invalid magic number");
    return read_pam_header(in);
  }
  auto width = header_number(in, 1, UINT32_MAX, "width");
  if (!width) return std::unexpected(width.error());
  auto height = header_number(in, 1, UINT32_MAX, "height");
  if (!height) return std::unexpected(height.error());
  h.width = *width;
  h.height = *height;
  h.depth = h.kind == '3' || h.kind == '6' ? 3 : 1;
  h.invert = h.kind == '1' || h.kind == '4';
  // Bitmaps have no maxval in their header and keep the default of 1, which gives them a scale
  // table of two entries.
  if (!h.invert) {
    auto maxval = header_number(in, 1, 65535, "maxval");
    if (!maxval) return std::unexpected(maxval.error());
    h.maxval = *maxval;
  }
  // A binary raster starts after exactly one white-space byte.
  if (h.kind >= '4') {
    if (in.remaining() == 0) return std::unexpected(end_of_data(kFormat));
    // Any further white space belongs to the raster, where a sample may well have the value of a
    // space or a newline.
    if (!is_space(in.u8())) return malformed("missing white space before the raster");
  }
  return h;
}

// Each stored value mapped to the full range of the output sample, rounded.
std::vector<std::uint16_t> scale_table(const Header& h) {
  // The table has entries for 0 to maxval only, so readers must refuse or clamp a larger value
  // before they look it up.
  const std::uint32_t full = h.maxval > 255 ? 65535 : 255;
  std::vector<std::uint16_t> table(std::size_t{h.maxval} + 1);
  for (std::uint32_t v = 0; v <= h.maxval; ++v) {
    // Adding half of maxval rounds to the nearest: with a maxval of 100, a 1 becomes (255 + 50) /
    // 100 = 3, for an exact 2.55. The largest sum, 65535 * 65535 + 32767, still fits in 32 bits.
    // For a bitmap, 0 turns into 255 and 1 into 0.
    const std::uint32_t scaled = (v * full + h.maxval / 2) / h.maxval;
    table[v] = static_cast<std::uint16_t>(h.invert ? full - scaled : scaled);
  }
  return table;
}

// `index` counts samples, not bytes. Wide samples are written in the machine's own byte order, and
// memcpy asks no alignment of `dst`.
void store(std::uint8_t* dst, std::size_t index, std::uint16_t value, bool wide) {
  if (wide) {
    std::memcpy(dst + index * 2, &value, 2);
  } else {
    dst[index] = static_cast<std::uint8_t>(value);
  }
}

// Only white space may stand between samples; a '#' here is an invalid value, not a comment. In a
// P1 raster "101" is three samples, in the other kinds it is one.
std::expected<void, ImageError> read_ascii(ByteReader& in, const Header& h,
                                           const std::vector<std::uint16_t>& table, std::uint8_t* dst,
                                           std::size_t samples) {
  const bool wide = h.maxval > 255;
  for (std::size_t i = 0; i < samples; ++i) {
    while (in.remaining() > 0 && is_space(in.peek()))
      in.skip(1);
    if (h.kind == '1') {  // bits need no separator
      if (in.remaining() == 0) return std::unexpected(end_of_data(kFormat));
      const std::uint8_t c = in.u8();
      if (c != '0' && c != '1') return malformed("invalid bit value");
      store(dst, i, table[c - '0'], wide);
      continue;
    }
    if (in.remaining() == 0) return std::unexpected(end_of_data(kFormat));
    // The limit is 65535 and not maxval, so that a value between the two gets the more exact
    // message below. The comparison there also keeps the table index in range.
    auto value = read_number(in, 65535, "sample value");
    if (!value) return std::unexpected(value.error());
    if (*value > h.maxval) {
      return malformed("sample value " + std::to_string(*value) + " exceeds maxval " +
                       std::to_string(h.maxval));
    }
    store(dst, i, table[*value], wide);
  }
  return {};
}

// Binary samples are one byte, or two big-endian bytes when maxval is above 255. Values above maxval
// are clamped to it rather than refused: they cannot be shown any brighter.
void read_binary(std::span<const std::uint8_t> src, const Header& h, const std::vector<std::uint16_t>& table,
                 std::uint8_t* dst, std::size_t samples) {
  // Does not check the length of `src`: decode_pnm has made sure that it holds every sample.
  const bool wide = h.maxval > 255;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::uint32_t v = wide ? (std::uint32_t{src[i * 2]} << 8) | src[i * 2 + 1] : src[i];
    store(dst, i, table[std::min(v, h.maxval)], wide);
  }
}

void read_bits(std::span<const std::uint8_t> src, const Header& h, std::uint8_t* dst) {
  // Each row is padded to whole bytes. A width of 10 takes two bytes, and the last six bits of the
  // second are ignored.
  const std::size_t row_bytes = (std::size_t{h.width} + 7) / 8;
  for (std::size_t y = 0; y < h.height; ++y) {
    const std::uint8_t* row = src.data() + y * row_bytes;
    for (std::size_t x = 0; x < h.width; ++x) {
      // The leftmost pixel is the highest bit: x = 9 is bit 6 of the row's second byte.
      const bool black = ((row[x / 8] >> (7 - x % 8)) & 1) != 0;
      dst[y * h.width + x] = black ? 0 : 255;
    }
  }
}

}  // namespace

DecodeResult decode_pnm(std::span<const std::uint8_t> bytes, Target /*target*/) {
  ByteReader in(bytes);
  auto header = read_header(in);
  if (!header) return std::unexpected(header.error());
  const Header& h = *header;
  const ColorType type = color_type(h);
  if (auto fits = check_budget(kFormat, h.width, h.height, type); !fits) return std::unexpected(fits.error());
  const std::size_t samples = std::size_t{h.width} * h.height * h.depth;
  // Kinds 4 to 7 are binary, PAM among them.
  const bool ascii = h.kind <= '3';
  // The least input the raster can take: ASCII bits need a character each, other ASCII samples a digit
  // and a separator; binary samples their bytes.
  std::size_t needed = 0;
  if (h.kind == '1') {
    needed = samples;
  } else if (ascii) {
    // The last sample needs no separator: six samples take at least 11 characters, as in "1 2 3 4
    // 5 6". There is at least one sample, so the subtraction cannot wrap.
    needed = samples * 2 - 1;
  } else if (h.kind == '4') {
    needed = (std::size_t{h.width} + 7) / 8 * h.height;
  } else {
    needed = samples * (h.maxval > 255 ? 2 : 1);
  }
  // Done before the allocation, so that a short file claiming a huge picture is refused cheaply.
  // For ASCII this is only a lower bound, and read_ascii still checks for the end at each sample.
  // Bytes after the raster are ignored.
  if (in.remaining() < needed) return std::unexpected(end_of_data(kFormat));

  auto image = allocate_image(kFormat, h.width, h.height, type, type);
  if (!image) return image;
  std::uint8_t* dst = image->samples.data();
  // Packed bits become 0 or 255 directly, so this kind returns before the table is built.
  if (h.kind == '4') {
    read_bits(in.rest(), h, dst);
    return image;
  }
  const auto table = scale_table(h);
  if (ascii) {
    if (auto ok = read_ascii(in, h, table, dst, samples); !ok) return std::unexpected(ok.error());
  } else {
    read_binary(in.rest(), h, table, dst, samples);
  }
  return image;
}

}  // namespace vistrel::imaging::detail
