#pragma once

#include <imgui.h>

#include "shell/textures.hpp"

namespace orlisk {

// Draws `texture` at `size` at the cursor of the current window as premultiplied colour: the blend
// function is switched to (one, one minus source alpha) around it and restored afterwards, so a
// half-transparent pixel shows the right mix of itself and what lies beneath.
void premultiplied_image(const Texture& texture, ImVec2 size);

}  // namespace orlisk
