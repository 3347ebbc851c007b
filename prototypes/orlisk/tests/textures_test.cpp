#include <vector>

#include <gtest/gtest.h>

#include "shell/textures.hpp"

namespace orlisk {
namespace {

// A device that counts what it is asked to do.
struct CountingDevice {
  int created = 0;
  std::vector<std::uintptr_t> updated;
  std::vector<std::uintptr_t> destroyed;
  std::vector<std::size_t> created_with_live;  // for each creation, how many textures were on the device
};

void attach(TextureRegistry& registry, CountingDevice& d) {
  registry.device = {
      [](void* self, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) -> void* {
        auto* device = static_cast<CountingDevice*>(self);
        device->created_with_live.push_back(static_cast<std::size_t>(device->created) -
                                            device->destroyed.size());
        return reinterpret_cast<void*>(++device->created);  // NOLINT(performance-no-int-to-ptr)
      },
      [](void* self, void* id, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
        static_cast<CountingDevice*>(self)->updated.push_back(reinterpret_cast<std::uintptr_t>(id));
      },
      [](void* self, void* id) {
        static_cast<CountingDevice*>(self)->destroyed.push_back(reinterpret_cast<std::uintptr_t>(id));
      },
      &d};
  registry.has_device = true;
}

TEST(Textures, TheLastReleaseFreesTheTextureAtTheEndOfTheFrame) {
  CountingDevice device;
  TextureRegistry registry;
  attach(registry, device);
  TextureHandle a = register_texture(registry, "current_image", 2, 3, {});
  TextureHandle copy = a;
  EXPECT_EQ(a->name, "current_image");
  EXPECT_EQ(a->width, 2U);
  EXPECT_EQ(a->height, 3U);
  a.reset();
  free_released_textures(registry);
  EXPECT_EQ(registry.live, 1U);  // still held
  copy.reset();
  EXPECT_EQ(registry.live, 1U);  // the frame may still draw it
  EXPECT_TRUE(device.destroyed.empty());
  free_released_textures(registry);
  EXPECT_EQ(registry.live, 0U);
  EXPECT_EQ(device.destroyed, std::vector<std::uintptr_t>{1});
}

// Stepping between pictures of one size copies each into the storage of the one it replaces; a picture
// of another size gets a texture of its own, and the one it replaced goes at the end of the frame. So
// the device never holds more than the picture on display and the one that replaces it.
TEST(Textures, APictureOfTheSizeOnDisplayTakesItsStorage) {
  CountingDevice device;
  TextureRegistry registry;
  attach(registry, device);
  TextureHandle shown = register_texture(registry, "current_image", 40, 30, {});
  const TextureHandle first = shown;
  shown = register_texture(registry, "current_image", 40, 30, {});
  EXPECT_EQ(shown->id, first->id);
  EXPECT_EQ(device.updated, std::vector<std::uintptr_t>{1});
  free_released_textures(registry);
  shown = register_texture(registry, "current_image", 40, 30, {});
  free_released_textures(registry);
  EXPECT_EQ(device.created, 1);
  EXPECT_EQ(device.updated.size(), 2U);
  EXPECT_TRUE(device.destroyed.empty());  // `first` still holds it too

  shown = register_texture(registry, "current_image", 30, 40, {});  // another size
  EXPECT_EQ(device.created_with_live, (std::vector<std::size_t>{0, 1}));
  free_released_textures(registry);
  EXPECT_TRUE(device.destroyed.empty());  // `first`
  EXPECT_EQ(registry.live, 2U);
}

TEST(Textures, AReleasedPictureOfTheSameSizeIsNotWrittenInto) {
  CountingDevice device;
  TextureRegistry registry;
  attach(registry, device);
  TextureHandle shown = register_texture(registry, "current_image", 40, 30, {});
  shown.reset();
  free_released_textures(registry);  // gone from the device
  shown = register_texture(registry, "current_image", 40, 30, {});
  EXPECT_EQ(device.created, 2);
  EXPECT_TRUE(device.updated.empty());
  EXPECT_EQ(device.destroyed, std::vector<std::uintptr_t>{1});
}

TEST(Textures, WithoutADeviceTheBookkeepingIsTheSame) {
  TextureRegistry registry;
  TextureHandle shown = register_texture(registry, "current_image", 4, 4, {});
  const void* first = shown->id;
  shown = register_texture(registry, "current_image", 4, 4, {});
  EXPECT_EQ(shown->id, first);
  shown = register_texture(registry, "current_image", 4, 5, {});
  EXPECT_NE(shown->id, first);
  free_released_textures(registry);
  EXPECT_EQ(registry.live, 1U);
  EXPECT_EQ(registry.holders.size(), 1U);
}

TEST(Textures, AHandleMayOutliveItsRegistry) {
  TextureHandle kept;
  {
    TextureRegistry registry;
    kept = register_texture(registry, "current_image", 1, 1, {});
    EXPECT_NE(kept->id, register_texture(registry, "other", 1, 2, {})->id);
  }
  kept.reset();  // nothing left to free; under ASan, nothing touched after its end either
}

}  // namespace
}  // namespace orlisk
