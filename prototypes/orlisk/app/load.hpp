#pragma once

#include "app/viewer.hpp"
#include "shell/frame_context.hpp"

namespace orlisk {

// The name every load registers its texture under.
inline constexpr const char* kImageTextureName = "current_image";

// Shows the image at `index`, all within this frame: reads the file, decodes it by its content to RGBA8,
// scales it down when a side exceeds the largest texture the device takes or its pixels would exceed the
// pixel budget (the texture's bytes stay within it), premultiplies it in sRGB,
// registers it as "current_image" and replaces `texture`; the status then gives the name and position.
// On failure the status reads "Failed to read: ..." or "Decode failed: ..." ("Decode failed: Memory
// limit exceeded" when a step finds no memory for its result) and `texture` stays. Does nothing when
// index is out of range. `loading` is false on return.
void load_current(Viewer& v, FrameContext& context);

}  // namespace orlisk
