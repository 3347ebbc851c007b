// Writes the seed corpora of the imaging fuzz targets: small PNG and JPEG files of every kind the
// decoders handle, and pictures carrying EXIF blocks. Run it once after changing the fixtures:
//   imaging_fuzz_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.hpp"

namespace {

using vistrel::imaging::testing::Bytes;
namespace fx = vistrel::imaging::testing;

// Creates missing parent folders and replaces a seed of the same name. Binary mode keeps 0x0A
// bytes from being translated on Windows.
void write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Repeatable filler, so each run writes the same samples. Values wrap at 256: byte 7 is 259 + 1 =
// 260, stored as 4. The i / 5 term keeps the bytes from repeating with a period of 256, as i * 37
// alone would.
Bytes pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    static_cast<void>(std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]));
    return 2;
  }
  // The folder name must go on starting with "decode": the FuzzInputs test picks its folders by
  // that prefix, so it replays these seeds but not those in exif_fuzz.
  const std::filesystem::path decode = std::filesystem::path(argv[1]) / "decode_fuzz";
  const std::filesystem::path exif = std::filesystem::path(argv[1]) / "exif_fuzz";

  // Colour type comes before bit depth here, the reverse of spng_ihdr, so the two are swapped back
  // when the header is built.
  struct Png {
    const char* name;
    std::uint8_t color_type, bit_depth, interlace;
    bool trns;
    int filters = 0;  // the encoder's own choice
  };
  const Png pngs[] = {
      {"grey1", 0, 1, 0, false},
      {"grey4_trns", 0, 4, 0, true},
      {"grey16_adam7", 0, 16, 1, false},
      {"ga8", 4, 8, 0, false},
      {"ga16", 4, 16, 1, false},
      {"rgb8_trns", 2, 8, 0, true},
      {"rgb16", 2, 16, 0, false},
      {"palette2", 3, 2, 0, false},
      {"palette8_trns", 3, 8, 1, true},
      {"rgba8_adam7", 6, 8, 1, false},
      {"rgba16", 6, 16, 0, false},
      // Each row filter on the layouts that the direct route inflates whole.
      {"grey8_paeth", 0, 8, 0, false, SPNG_FILTER_CHOICE_PAETH},
      {"grey16_sub", 0, 16, 0, false, SPNG_FILTER_CHOICE_SUB},
      {"ga16_up", 4, 16, 0, false, SPNG_FILTER_CHOICE_UP},
      {"rgb8_avg", 2, 8, 0, false, SPNG_FILTER_CHOICE_AVG},
      {"rgb16_paeth", 2, 16, 0, false, SPNG_FILTER_CHOICE_PAETH},
      {"rgba8_paeth", 6, 8, 0, false, SPNG_FILTER_CHOICE_PAETH},
      {"rgba16_avg", 6, 16, 0, false, SPNG_FILTER_CHOICE_AVG},
  };
  for (const Png& p : pngs) {
    // At 9 x 7 each of the seven Adam7 passes holds pixels, and rows below 8 bits end in a partly
    // filled byte.
    const spng_ihdr ihdr{9, 7, p.bit_depth, p.color_type, 0, 0, p.interlace};
    const int channels = p.color_type == 2 ? 3 : p.color_type == 4 ? 2 : p.color_type == 6 ? 4 : 1;
    // Bits per row rounded up to whole bytes: grey1 has 9 bits and takes 2 bytes, palette2 has 18
    // bits and takes 3, rgb16 has 432 bits and takes 54.
    const std::size_t row = (std::size_t{9} * static_cast<std::size_t>(channels) * p.bit_depth + 7) / 8;
    spng_plte plte{};
    // A full palette for the depth, 4 entries at 2 bits, so every index in the pattern is valid.
    // The cap at 8 keeps the 16-bit kinds, which never pass the palette on, from running past the
    // 256 entries.
    plte.n_entries = 1U << std::min<int>(p.bit_depth, 8);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i)
      plte.entries[i] = {std::uint8_t(i), std::uint8_t(~i), 9, 0};
    // One struct serves all colour types, since PNG reads only the fields of the type in use: gray
    // for greyscale, the alpha list for palettes. Palette entries after the first two stay opaque.
    spng_trns trns{};
    trns.gray = 1;
    trns.n_type3_entries = 2;
    trns.type3_alpha[0] = 0;
    trns.type3_alpha[1] = 128;
    write(decode, std::string(p.name) + ".png",
          fx::encode_png(ihdr, pattern(row * 7), p.color_type == 3 ? &plte : nullptr,
                         p.trns ? &trns : nullptr, p.filters));
  }

  struct Jpeg {
    const char* name;
    fx::JpegOptions options;
    int channels;
  };
  const Jpeg jpegs[] = {
      {"baseline_rgb.jpg", {JCS_RGB, 80, false}, 3},
      {"progressive_rgb.jpg", {JCS_RGB, 80, true}, 3},
      {"grey.jpg", {JCS_GRAYSCALE, 80, false}, 1},
      {"adobe_cmyk.jpg", {JCS_CMYK, 80, false}, 4},
  };
  // 17 x 11 is no multiple of the 8 x 8 block, so the right and bottom blocks are partial. The
  // channels field must agree with the colour space, as it sets how many samples are made.
  for (const Jpeg& j : jpegs) {
    write(decode, j.name,
          fx::encode_jpeg(17, 11, pattern(std::size_t{17} * 11 * static_cast<std::size_t>(j.channels)),
                          j.options));
  }

  const Bytes tiff = fx::tiff_block(false, 3, 6);
  const Bytes tiff_le = fx::tiff_block(true, 3, 8);
  for (const auto& folder : {decode, exif}) {
    write(folder, "exif.jpg", fx::exif_in_jpeg(tiff));
    write(folder, "exif.png", fx::exif_in_png(tiff_le));
  }
  // The WebP and the bare TIFF go to the EXIF corpus alone. A tiff_block is a complete TIFF
  // structure, so it can be written as a file without a wrapper.
  write(exif, "exif.webp", fx::exif_in_webp(tiff));
  write(exif, "exif.tif", tiff_le);
  return 0;
}
