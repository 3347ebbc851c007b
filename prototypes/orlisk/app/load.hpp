#pragma once

#include <cstddef>

#include "app/viewer.hpp"
#include "shell/frame_context.hpp"

namespace orlisk {

// The name every load registers its texture under.
inline constexpr const char* kImageTextureName = "current_image";

// The largest file block a load keeps for the next read: a larger file is let go once decoded.
inline constexpr std::size_t kLargestKeptFile = std::size_t{256} << 20;

// How many bytes of let-go pixel blocks orlisk keeps between steps (spare_blocks.hpp): enough for a
// step of the largest picture, its stored decode and its RGBA8 copy.
inline constexpr std::size_t kKeptPixelBlocks = std::size_t{1} << 30;

// A texture below this many bytes (a megapixel) is made with the kept blocks still kept: it adds little
// to the memory of a step, and letting hundreds of MiB of blocks go takes milliseconds, more than the
// whole step to a small picture.
inline constexpr std::size_t kSmallTextureBytes = std::size_t{4} << 20;

// Shows the image at `index`, all within this frame: reads the file (into the block of the last read),
// decodes it by its content to RGBA8, scales it down when a side exceeds the largest texture the device
// takes or its pixels would exceed the pixel budget (the texture's bytes stay within it), premultiplies
// it in sRGB, registers it as "current_image" and replaces `texture`; the status then gives the name and
// position. Before a texture of a new size is made, the kept file block and pixel blocks are let go.
// On failure the status reads "Failed to read: ..." or "Decode failed: ..." ("Decode failed: Memory
// limit exceeded" when a step finds no memory for its result) and `texture` stays. Does nothing when
// index is out of range. `loading` is false on return.
void load_current(Viewer& v, FrameContext& context);

}  // namespace orlisk
