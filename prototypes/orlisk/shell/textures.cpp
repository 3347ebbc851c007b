/*
 * Dropping a handle never touches the device: its deleter only queues a copy of the record, and
 * free_released_textures later drains that queue, lowers the per-id counts and destroys storage
 * nobody shares. The lock covers the queue alone, so calls that take the registry itself must not
 * overlap.
 */
#include "shell/textures.hpp"
#include <mutex>
#include <utility>
#include <vector>

namespace orlisk {

// Handles may be dropped wherever their holder goes, so the queue has its own lock. A handle that outlives
// its registry (and with it the graphics context) has nothing left to free.
struct TextureReleases {
  std::mutex mutex;
  std::vector<Texture> textures;
};

TextureRegistry::TextureRegistry() : releases(std::make_shared<TextureReleases>()) {}

TextureRegistry::~TextureRegistry() {
  free_released_textures(*this);
}

TextureHandle register_texture(TextureRegistry& registry, std::string name, std::uint32_t width,
                               std::uint32_t height, std::span<const std::uint8_t> rgba) {
  void* id = nullptr;
  if (replaces_in_place(registry, width, height)) {
    id = registry.last.id;
    if (registry.has_device) registry.device.update(registry.device.device, id, width, height, rgba);
  } else if (registry.has_device) {
    id = registry.device.create(registry.device.device, width, height, rgba);
  } else {
    id = reinterpret_cast<void*>(registry.next_headless_id++);  // NOLINT(performance-no-int-to-ptr)
  }
  // Replacing a held picture takes its count from 1 to 2; releasing the old handle brings it back
  // to 1, so the shared storage survives.
  ++registry.holders[id];
  ++registry.live;
  ++registry.generation;
  registry.last = Texture{name, width, height, id};
  auto* texture = new Texture{std::move(name), width, height, id};
  // Weak, so that a handle does not keep the queue alive after the registry is gone.
  const std::weak_ptr<TextureReleases> releases = registry.releases;
  return {texture, [releases](const Texture* t) {
            if (auto queue = releases.lock()) {
              const std::scoped_lock lock(queue->mutex);
              queue->textures.push_back(*t);
            }
            delete t;
          }};
}

bool replaces_in_place(const TextureRegistry& registry, std::uint32_t width, std::uint32_t height) {
  // `last` keeps its id after that storage is destroyed, so only the map tells whether the id is
  // still in use.
  return registry.holders.contains(registry.last.id) && registry.last.width == width &&
         registry.last.height == height;
}

void free_released_textures(TextureRegistry& registry) {
  std::vector<Texture> released;
  {
    const std::scoped_lock lock(registry.releases->mutex);
    // Swapping empties the queue quickly, so device calls run without holding up threads that drop
    // handles.
    released.swap(registry.releases->textures);
  }
  for (const Texture& t : released) {
    --registry.live;
    const auto holders = registry.holders.find(t.id);
    if (holders == registry.holders.end() || --holders->second > 0) continue;
    registry.holders.erase(holders);
    if (registry.has_device) registry.device.destroy(registry.device.device, t.id);
  }
}

}  // namespace orlisk
