#include "shell/textures.hpp"

#include <gtest/gtest.h>

namespace orlisk {
namespace {

TEST(Textures, TheLastReleaseFreesTheTextureAtTheEndOfTheFrame) {
  int destroyed = 0;
  TextureRegistry registry;
  registry.device = {[](void*, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) -> void* {
                       static int name = 0;
                       return &++name;
                     },
                     [](void* self, void*) { ++*static_cast<int*>(self); }, &destroyed};
  registry.has_device = true;
  TextureHandle a = register_texture(registry, "current_image", 2, 3, {});
  TextureHandle copy = a;
  EXPECT_EQ(a->name, "current_image");
  EXPECT_EQ(a->width, 2U);
  EXPECT_EQ(a->height, 3U);
  a.reset();
  free_released_textures(registry);
  EXPECT_EQ(destroyed, 0);  // still held
  copy.reset();
  EXPECT_EQ(destroyed, 0);  // the frame may still draw it
  EXPECT_EQ(registry.live, 1U);
  free_released_textures(registry);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(registry.live, 0U);
}

TEST(Textures, AHandleMayOutliveItsRegistry) {
  TextureHandle kept;
  {
    TextureRegistry registry;
    kept = register_texture(registry, "current_image", 1, 1, {});
    EXPECT_NE(kept->id, register_texture(registry, "other", 1, 1, {})->id);
  }
  kept.reset();  // nothing left to free, and nothing breaks
  SUCCEED();
}

}  // namespace
}  // namespace orlisk
