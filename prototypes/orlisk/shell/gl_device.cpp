/*
 * Backs the texture registry with OpenGL: three functions create, overwrite and delete RGBA8
 * textures, and gl_texture_device bundles them for the registry to call. A texture's GL name
 * travels inside the opaque id pointer, which is only cast back and never dereferenced. The device
 * argument goes unused because the calls act on whichever context is current.
 */
#include "shell/gl_device.hpp"

#include <GL/gl.h>

namespace orlisk {
namespace {

void* create_gl_texture(void* /*device*/, std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> rgba) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Only level 0 is uploaded, so the mipmap range ends there.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Rows are tightly packed; the default alignment of 4 is right for RGBA8 but the row length must not
  // be inherited from whatever last changed it.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name));  // NOLINT(performance-no-int-to-ptr)
}

void update_gl_texture(void* /*device*/, void* id, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba) {
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Writes into the storage made at creation, so the size must fit it; register_texture comes here
  // only when width and height equal the last texture's.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                  GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

void destroy_gl_texture(void* /*device*/, void* id) {
  const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
  glDeleteTextures(1, &name);
}

}  // namespace

TextureDevice gl_texture_device() {
  return TextureDevice{&create_gl_texture, &update_gl_texture, &destroy_gl_texture, nullptr};
}

std::uint32_t gl_max_texture_side() {
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  // A query that writes nothing leaves side at 0, and 1024 then serves as the limit.
  return side > 0 ? static_cast<std::uint32_t>(side) : 1024U;
}

}  // namespace orlisk
