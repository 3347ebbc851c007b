#pragma once

// The pixels of an OpenEXR file's first part read through the library's C++ frame buffers, for the
// compressions whose decompressors the library's C core lacks (DWAA, DWAB) or gets wrong (B44, B44A)
// in the installed version.

#include <cstdint>
#include <expected>
#include <span>

#include "decoder.hpp"
#include "decoders/openexr_chunks.hpp"

namespace vistrel::imaging::detail {

// True for the compressions that read_openexr_frames must read.
bool openexr_needs_frames(int compression);

// Reads the full-resolution level of the first part of `bytes` (a whole file whose headers and chunk
// offsets have been checked) into `target`, converting the named channels to floats; a named channel the
// file lacks is filled with 0. Data that ends early is an Io error; other failures are FormatErrors with
// the library's description. Prints nothing, throws nothing.
std::expected<void, ImageError> read_openexr_frames(std::span<const std::uint8_t> bytes,
                                                    const OpenExrTarget& target);

}  // namespace vistrel::imaging::detail
