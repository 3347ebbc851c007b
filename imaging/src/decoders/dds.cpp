/*
 * Decodes the first surface of a DDS file, either DXT1, DXT3 or DXT5 blocks or plain pixels
 * described by channel masks. decode_dds reads and checks the header, then chooses decode_blocks
 * or decode_uncompressed by the pixel format flags. Both check the pixel budget first, then that
 * enough data is present, and allocate after that, so a short file with large dimensions costs no
 * memory. Both rely on decode_dds having refused zero dimensions.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <squish.h>

#include "bit_fields.hpp"
#include "byte_reader.hpp"
#include "decoder.hpp"

namespace vistrel::imaging::detail {
namespace {

constexpr auto kFormat = ImageFormat::Dds;
constexpr std::size_t kHeaderEnd = 4 + 124;  // magic and header; the first surface follows

// Pixel format flags.
constexpr std::uint32_t kAlphaPixels = 0x1;
constexpr std::uint32_t kFourCc = 0x4;
constexpr std::uint32_t kRgb = 0x40;
constexpr std::uint32_t kLuminance = 0x20000;

// Packs the first character into the lowest byte, matching what u32le reads from the file: "DXT1"
// becomes 0x31545844. The fifth array element is the literal's terminating zero.
constexpr std::uint32_t four_cc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(code[0]) | (static_cast<std::uint32_t>(code[1]) << 8) |
         (static_cast<std::uint32_t>(code[2]) << 16) | (static_cast<std::uint32_t>(code[3]) << 24);
}

// The header's pixel format as read. The bit count and masks are used for uncompressed data,
// four_cc when kFourCc is set.
struct PixelFormat {
  std::uint32_t flags = 0;
  std::uint32_t four_cc = 0;
  std::uint32_t bit_count = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
};

// A FourCC as text when it is printable (such as "ATI2"), else as a number (the Direct3D format codes
// that some writers put there, such as 113 for 16-bit float RGBA).
std::string describe_four_cc(std::uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
    // Bytes from 0x80 up fail one of the two tests whether char is signed or not. Code 113 passes
    // with its first byte, then stops at the zero in the second and is printed as a number.
    if (c < 0x20 || c > 0x7E) return "FourCC " + std::to_string(code);
    text.push_back(c);
  }
  return "FourCC " + text;
}

DecodeResult decode_blocks(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                           int flags) {
  if (auto fits = check_budget(kFormat, width, height, ColorType::Rgba8); !fits)
    return std::unexpected(fits.error());
  // Partial blocks at the right and bottom edges are stored whole, hence the rounding up: 5x5
  // pixels take 2 * 2 = 4 blocks, 32 bytes in DXT1 and 64 in the others. The 64-bit operands keep
  // the + 3 from wrapping.
  const std::uint64_t blocks = ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
  const std::uint64_t needed = blocks * ((flags & squish::kDxt1) != 0 ? 8 : 16);
  if (data.size() < needed) return std::unexpected(end_of_data(kFormat));
  auto image = allocate_image(kFormat, width, height, ColorType::Rgba8, ColorType::Rgba8);
  if (!image) return image;
  // Block by block rather than through squish::DecompressImage: this build of the library runs that on
  // an OpenMP team, which costs more to start than a picture takes to decode and keeps threads spinning.
  const std::size_t block_size = (flags & squish::kDxt1) != 0 ? 8 : 16;
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint8_t* block = data.data();
  std::uint8_t* out = image->samples.data();
  // One decompressed block: 4 rows of 4 RGBA pixels, 16 bytes a row.
  std::array<std::uint8_t, 64> pixels{};
  for (std::uint32_t by = 0; by < height; by += 4) {
    const std::uint32_t rows = std::min<std::uint32_t>(4, height - by);
    // Blocks lie row by row without gaps, so the input pointer just steps on while bx and by track
    // the output position.
    for (std::uint32_t bx = 0; bx < width; bx += 4, block += block_size) {
      squish::Decompress(pixels.data(), block, flags);
      // Clips the block to the picture. At a width of 5 the second block gives one column, 4 bytes
      // a row; copying all four would run into the next row or past the buffer.
      const std::size_t columns = std::min<std::uint32_t>(4, width - bx);
      for (std::uint32_t y = 0; y < rows; ++y) {
        std::memcpy(out + (std::size_t{by} + y) * stride + std::size_t{bx} * 4,
                    pixels.data() + std::size_t{y} * 16, columns * 4);
      }
    }
  }
  return image;
}

DecodeResult decode_uncompressed(std::span<const std::uint8_t> data, std::uint32_t width,
                                 std::uint32_t height, const PixelFormat& pf, Target target) {
  const std::uint32_t bits = pf.bit_count;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::unexpected(format_error(kFormat, "invalid bit count " + std::to_string(bits)));
  }
  const bool luminance = (pf.flags & kLuminance) != 0;
  // The flag alone is not enough: with an empty mask the alpha field would scale to 0 and make the
  // whole picture transparent.
  const bool alpha = (pf.flags & kAlphaPixels) != 0 && pf.masks[3] != 0;
  ColorType stored = ColorType::Rgb8;
  if (luminance) {
    stored = alpha ? ColorType::La8 : ColorType::L8;
  } else if (alpha) {
    stored = ColorType::Rgba8;
  }
  const ColorType output = target == Target::Rgba8 ? ColorType::Rgba8 : stored;
  // Run ahead of the length check so that an oversized picture is reported as MemoryLimit even
  // when its data is short too.
  if (auto fits = check_budget(kFormat, width, height, stored); !fits) return std::unexpected(fits.error());
  const std::size_t size = bits / 8;
  // Division avoids an overflowing product and is still exact. For 3x2 pixels of 3 bytes, 18 bytes
  // give 18 / 3 / 2 = 3 and pass, while 17 give 2 and fail. Rows are taken as tightly packed, with
  // no padding.
  if (data.size() / size / height < width) return std::unexpected(end_of_data(kFormat));
  auto image = allocate_image(kFormat, width, height, stored, output);
  if (!image) return image;
  image->opaque = !alpha;

  // The masks are analysed once, outside the pixel loop. A colour channel with an empty mask reads
  // as 0.
  const std::array<BitField, 4> fields = {bit_field(pf.masks[0]), bit_field(pf.masks[1]),
                                          bit_field(pf.masks[2]), bit_field(alpha ? pf.masks[3] : 0)};
  const std::size_t channels = channel_count(output);
  std::uint8_t* dst = image->samples.data();
  const std::size_t count = std::size_t{width} * height;
  for (std::size_t i = 0; i < count; ++i, dst += channels) {
    // The pixel is assembled lowest byte first, the order the masks refer to. With a red mask of
    // 0xF800 a field value of 16 out of 31 then scales to (16 * 255 + 15) / 31 = 132.
    std::uint32_t pixel = 0;
    for (std::size_t b = 0; b < size; ++b)
      pixel |= std::uint32_t{data[i * size + b]} << (8 * b);
    const std::uint8_t a = alpha ? fields[3].scaled(pixel) : 255;
    const std::uint8_t r = fields[0].scaled(pixel);
    // Luminance sits in the red mask. It is written as is for L8 and La8; for Rgba8 output the
    // code below repeats it in all three colours, as to_rgba8 would.
    if (luminance && channels <= 2) {
      dst[0] = r;
      if (channels == 2) dst[1] = a;
      continue;
    }
    dst[0] = r;
    dst[1] = luminance ? r : fields[1].scaled(pixel);
    dst[2] = luminance ? r : fields[2].scaled(pixel);
    if (channels == 4) dst[3] = a;
  }
  return image;
}

}  // namespace

// The header: "DDS ", a 124-byte header (size, flags, height, width, pitch, depth, mipmap count, eleven
// reserved words, the 32-byte pixel format, the caps), then the surfaces, the largest first. Only that
// first surface is decoded: further mipmaps, cube faces and volume slices follow it.
DecodeResult decode_dds(std::span<const std::uint8_t> bytes, Target target) {
  ByteReader in(bytes);
  const std::uint32_t magic = in.u32le();
  const std::uint32_t header_size = in.u32le();
  in.skip(4);  // flags, which writers do not keep consistent with the fields
  const std::uint32_t height = in.u32le();
  const std::uint32_t width = in.u32le();
  // Steps over pitch, depth, mipmap count and the reserved words to the pixel format.
  in.seek(4 + 72);
  const std::uint32_t pf_size = in.u32le();
  PixelFormat pf;
  pf.flags = in.u32le();
  pf.four_cc = in.u32le();
  pf.bit_count = in.u32le();
  for (auto& mask : pf.masks)
    mask = in.u32le();
  // Passing over the caps also marks the reader truncated when the file ends inside them.
  in.seek(kHeaderEnd);
  // Tested before the values are, since reads past the end give zeros that would otherwise be
  // reported as a bad signature or size.
  if (in.truncated()) return std::unexpected(end_of_data(kFormat));
  if (magic != four_cc("DDS ")) return std::unexpected(format_error(kFormat, "missing DDS signature"));
  if (header_size != 124) {
    return std::unexpected(format_error(kFormat, "invalid header size " + std::to_string(header_size)));
  }
  if (pf_size != 32) {
    return std::unexpected(format_error(kFormat, "invalid pixel format size " + std::to_string(pf_size)));
  }
  // decode_uncompressed divides by the height, so zero has to be refused here.
  if (width == 0 || height == 0) {
    return std::unexpected(
        format_error(kFormat, "invalid dimensions " + std::to_string(width) + "x" + std::to_string(height)));
  }

  const auto data = in.rest();
  // The FourCC flag is tested first and wins when colour flags are set as well.
  if ((pf.flags & kFourCc) != 0) {
    if (pf.four_cc == four_cc("DXT1")) return decode_blocks(data, width, height, squish::kDxt1);
    if (pf.four_cc == four_cc("DXT3")) return decode_blocks(data, width, height, squish::kDxt3);
    if (pf.four_cc == four_cc("DXT5")) return decode_blocks(data, width, height, squish::kDxt5);
    if (pf.four_cc == four_cc("DX10")) {
      return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, kFormat, "DX10 extended header"});
    }
    return std::unexpected(ImageError{ErrorKind::UnsupportedFeature, kFormat, describe_four_cc(pf.four_cc)});
  }
  // Formats with neither flag, such as ones that carry alpha alone, fall through to the error with
  // their flags as a number.
  if ((pf.flags & (kRgb | kLuminance)) != 0) return decode_uncompressed(data, width, height, pf, target);
  return std::unexpected(
      ImageError{ErrorKind::UnsupportedFeature, kFormat, "pixel format flags " + std::to_string(pf.flags)});
}

}  // namespace vistrel::imaging::detail
