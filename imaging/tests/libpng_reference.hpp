#pragma once

// libpng as the reference the PNG decoder is held to: the pixels it gives, by the ordinary rules of
// turning a PNG into 8-bit RGBA, and whether it reads a file at all. Shared by the tests, the fuzz
// targets and the mutation campaign, so that all three mean the same thing by "libpng's answer".

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vistrel::imaging::testing {

struct LibpngAnswer {
  bool read = false;    // libpng read the whole file, up to and including IEND, without an error
  std::string error;    // libpng's error text when it did not
  std::string warning;  // its first warning (a damaged ancillary chunk, extra image data, ...), if any
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // RGBA8 rows from the top-left: palette and tRNS turned into colour and alpha, grey below 8 bits
  // scaled to 8, 16-bit samples rounded to 8 bits, grey copied to red, green and blue, 255 for a
  // missing alpha. Interlaced files are put together from their passes.
  std::vector<std::uint8_t> rgba;
};

// Reads `png` through libpng's row interface with its defaults for reading (a damaged critical chunk is
// an error, a damaged ancillary one a warning and dropped; its "benign" errors are warnings), only the
// size limits raised to the format's own 2^31 - 1 so that a large picture is not refused for its size.
// A picture of more than `largest` pixels is not read at all (an error starting "reference:").
LibpngAnswer read_with_libpng(std::span<const std::uint8_t> png,
                              std::uint64_t largest = std::uint64_t{1} << 24);

// The kinds of damage the decoder must refuse whenever libpng does, told from libpng's error text.
enum class LibpngRefusal {
  None,       // libpng read the file
  NotRead,    // the reference did not read it: too large, out of memory, or not turned into RGBA8
  ImageData,  // the zlib stream of the image data: cut short, not ending, a wrong or missing Adler-32
  Palette,    // a second palette, or one out of place
  ChunkType,  // a chunk type that is not four letters
  // The file ends before IEND, and ended after its last whole chunk with an IEND it is one libpng reads:
  // nothing the picture needs is lost. The decoder shows these, where libpng refuses them.
  EndsEarly,
  Other,  // anything else libpng refuses
};
// `answer` is read_with_libpng(png).
LibpngRefusal refusal_kind(std::span<const std::uint8_t> png, const LibpngAnswer& answer);
const char* refusal_name(LibpngRefusal kind);

}  // namespace vistrel::imaging::testing
