#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vistrel::imaging::detail {

// Decodes a plain PNG straight to RGBA8 into `out` (`size` bytes, width * height * 4): one inflate of
// the whole image data through libdeflate, then each row's filter undone and its samples turned into
// RGBA8 as to_rgba8 turns the stored colour type (16-bit samples rounded to 8 bits, grey copied to the
// three colours, 255 for a missing alpha). Plain means: not interlaced; 8 or 16-bit grey, grey and
// alpha, RGB or RGBA; no tRNS, PLTE or unknown critical chunk; every chunk whole with a right CRC; the
// image data in one run of chunks holding exactly one zlib stream of exactly the rows' size; after it
// only tEXt and tIME chunks, then IEND, which ends the file. The chunks before the image data are the
// canonical decoder's to judge, which reads them before this is called. True only when every row was
// written; on false `out` holds no picture and the file is left to the other routes.
bool read_png_plain(std::span<const std::uint8_t> bytes, std::uint8_t* out, std::size_t size);

}  // namespace vistrel::imaging::detail
