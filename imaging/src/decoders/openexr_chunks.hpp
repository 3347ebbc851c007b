#pragma once

// The pixels of an OpenEXR file's first part, read chunk by chunk through the library's C core, which
// checks every chunk against the size its lines or tile need and fails on a short one rather than
// leaving part of the picture to whatever a buffer held before.

#include <cstdint>
#include <expected>
#include <span>

#include "decoder.hpp"

namespace vistrel::imaging::detail {

// Where the decoded channels go: `image` holds width * height pixels of `channels` floats each (the data
// window, rows from the top), and the file's channel called `names[i]` is written to float i of every
// pixel. A null name leaves that float alone.
struct OpenExrTarget {
  float* image = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t channels = 0;
  const char* names[4] = {};
};

// Decompresses every chunk of the first part's full-resolution level of `bytes` (a whole file, whose
// headers have been checked already) and, when `target` is given, converts the named channels into it as
// floats. Without a target nothing is converted: the chunks are only checked. Fails with a FormatError
// carrying the library's description of the first bad chunk, or an Io error when the file ends before a
// chunk does; prints nothing.
std::expected<void, ImageError> read_openexr_chunks(std::span<const std::uint8_t> bytes,
                                                    const OpenExrTarget* target);

// Checks that every chunk of the first part's full-resolution level is where the offset table says, has
// the lines or the tile it must have, and lies inside the file, without decompressing any of them: for
// the compressions that are read through the C++ frame buffers instead.
std::expected<void, ImageError> locate_openexr_chunks(std::span<const std::uint8_t> bytes);

}  // namespace vistrel::imaging::detail
