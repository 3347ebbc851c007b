#include "shell/textures.hpp"
#include <mutex>
#include <utility>

namespace orlisk {

// Handles may be dropped wherever their holder goes, so the queue has its own lock. A handle that outlives
// its registry (and with it the graphics context) has nothing left to free.
struct TextureReleases {
  std::mutex mutex;
  std::vector<void*> ids;
};

TextureRegistry::TextureRegistry() : releases(std::make_shared<TextureReleases>()) {}

TextureRegistry::~TextureRegistry() {
  free_released_textures(*this);
}

TextureHandle register_texture(TextureRegistry& registry, std::string name, std::uint32_t width,
                               std::uint32_t height, std::span<const std::uint8_t> rgba) {
  void* id = nullptr;
  if (registry.has_device) {
    id = registry.device.create(registry.device.device, width, height, rgba);
  } else {
    id = reinterpret_cast<void*>(registry.next_headless_id++);  // NOLINT(performance-no-int-to-ptr)
  }
  ++registry.live;
  auto* texture = new Texture{std::move(name), width, height, id};
  std::weak_ptr<TextureReleases> releases = registry.releases;
  return TextureHandle(texture, [releases](const Texture* t) {
    if (auto queue = releases.lock()) {
      const std::scoped_lock lock(queue->mutex);
      queue->ids.push_back(t->id);
    }
    delete t;
  });
}

void free_released_textures(TextureRegistry& registry) {
  std::vector<void*> ids;
  {
    const std::scoped_lock lock(registry.releases->mutex);
    ids.swap(registry.releases->ids);
  }
  for (void* id : ids) {
    if (registry.has_device) registry.device.destroy(registry.device.device, id);
    --registry.live;
  }
}

}  // namespace orlisk
