#pragma once

#include <cstdint>

#include "shell/textures.hpp"

namespace orlisk {

// The current OpenGL context as a texture device. Needs a current context on the calling thread.
TextureDevice gl_texture_device();

// GL_MAX_TEXTURE_SIZE of the current context.
std::uint32_t gl_max_texture_side();

}  // namespace orlisk
