#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "shell/textures.hpp"

namespace orlisk {
namespace {

using namespace std::chrono_literals;

// A device that counts what it is asked to do.
struct CountingDevice {
  int created = 0;
  int updated = 0;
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
      [](void* self, void*, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
        ++static_cast<CountingDevice*>(self)->updated;
      },
      [](void* self, void* id) {
        static_cast<CountingDevice*>(self)->destroyed.push_back(reinterpret_cast<std::uintptr_t>(id));
      },
      &d};
  registry.has_device = true;
}

TEST(Textures, TheLastReleaseFreesTheTextureAtTheEndOfTheFrameAfterItsSpareSpell) {
  CountingDevice device;
  TextureRegistry registry;
  attach(registry, device);
  const auto t0 = TextureClock::now();
  TextureHandle a = register_texture(registry, "current_image", 2, 3, {});
  TextureHandle copy = a;
  EXPECT_EQ(a->name, "current_image");
  EXPECT_EQ(a->width, 2U);
  EXPECT_EQ(a->height, 3U);
  a.reset();
  EXPECT_FALSE(free_released_textures(registry, t0).has_value());
  EXPECT_EQ(registry.live, 1U);  // still held
  copy.reset();
  EXPECT_EQ(registry.live, 1U);  // the frame may still draw it
  const auto due = free_released_textures(registry, t0);
  EXPECT_EQ(registry.live, 0U);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(*due, t0 + registry.spare_lifetime);
  EXPECT_TRUE(device.destroyed.empty());  // kept as the spare
  EXPECT_FALSE(free_released_textures(registry, *due).has_value());
  EXPECT_EQ(device.destroyed, std::vector<std::uintptr_t>{1});
}

TEST(Textures, APictureOfTheSpareSizeReusesItsStorage) {
  CountingDevice device;
  TextureRegistry registry;
  attach(registry, device);
  const auto t0 = TextureClock::now();
  TextureHandle shown = register_texture(registry, "current_image", 40, 30, {});
  shown = register_texture(registry, "current_image", 40, 30, {});  // the first is released
  free_released_textures(registry, t0);
  shown = register_texture(registry, "current_image", 40, 30, {});  // reuses the first one's storage
  EXPECT_EQ(device.created, 2);
  EXPECT_EQ(device.updated, 1);
  EXPECT_EQ(shown->id, reinterpret_cast<void*>(1));  // NOLINT(performance-no-int-to-ptr)
  EXPECT_TRUE(device.destroyed.empty());
}

// At most the picture on display, the one it replaces and one more picture's storage are ever on the
// device: a spare of another size goes before the new texture is made, and a released texture of another
// size than the one on display is not kept at all.
TEST(Textures, NoSpareOfAnotherSizeOutlivesTheNextPicture) {
  CountingDevice device;
  TextureRegistry registry;
  attach(registry, device);
  const auto t0 = TextureClock::now();
  TextureHandle shown = register_texture(registry, "current_image", 40, 30, {});  // 1
  shown = register_texture(registry, "current_image", 40, 30, {});                // 2
  free_released_textures(registry, t0);                                           // 1 is the spare
  shown = register_texture(registry, "current_image", 30, 40, {});                // 3, another size
  EXPECT_EQ(device.created_with_live, (std::vector<std::size_t>{0, 1, 1}));
  EXPECT_EQ(device.destroyed, std::vector<std::uintptr_t>{1});
  EXPECT_FALSE(registry.spare.has_value());
  EXPECT_FALSE(free_released_textures(registry, t0 + 10ms).has_value());  // 2 is of another size
  EXPECT_EQ(device.destroyed, (std::vector<std::uintptr_t>{1, 2}));
  EXPECT_EQ(registry.live, 1U);
}

TEST(Textures, AHandleMayOutliveItsRegistry) {
  TextureHandle kept;
  {
    TextureRegistry registry;
    kept = register_texture(registry, "current_image", 1, 1, {});
    EXPECT_NE(kept->id, register_texture(registry, "other", 1, 1, {})->id);
  }
  kept.reset();  // nothing left to free; under ASan, nothing touched after its end either
}

}  // namespace
}  // namespace orlisk
