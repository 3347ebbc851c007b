#include "shell/premultiplied_image.hpp"

#include <GL/gl.h>

namespace orlisk {
namespace {

void set_premultiplied_blend(const ImDrawList* /*list*/, const ImDrawCmd* /*cmd*/) {
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void premultiplied_image(const Texture& texture, ImVec2 size) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddCallback(&set_premultiplied_blend, nullptr);
  ImGui::Image(texture.id, size);
  // The renderer sets up its own state again, straight-alpha blending included.
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace orlisk
