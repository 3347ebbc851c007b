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

namespace {

void destroy(TextureRegistry& registry, void* id) {
  if (registry.has_device) registry.device.destroy(registry.device.device, id);
}

void drop_spare(TextureRegistry& registry) {
  if (registry.spare) destroy(registry, registry.spare->id);
  registry.spare.reset();
}

}  // namespace

TextureRegistry::TextureRegistry() : releases(std::make_shared<TextureReleases>()) {}

TextureRegistry::~TextureRegistry() {
  free_released_textures(*this);
  drop_spare(*this);
}

TextureHandle register_texture(TextureRegistry& registry, std::string name, std::uint32_t width,
                               std::uint32_t height, std::span<const std::uint8_t> rgba) {
  void* id = nullptr;
  if (!registry.has_device) {
    id = reinterpret_cast<void*>(registry.next_headless_id++);  // NOLINT(performance-no-int-to-ptr)
  } else if (registry.spare && registry.spare->width == width && registry.spare->height == height) {
    id = registry.spare->id;
    registry.spare.reset();
    registry.device.update(registry.device.device, id, width, height, rgba);
  } else {
    // A spare of another size is of no use to this picture; made beside it, the new texture would put
    // three pictures' storage on the device at once.
    drop_spare(registry);
    id = registry.device.create(registry.device.device, width, height, rgba);
  }
  registry.last_width = width;
  registry.last_height = height;
  ++registry.live;
  ++registry.generation;
  auto* texture = new Texture{std::move(name), width, height, id};
  const std::weak_ptr<TextureReleases> releases = registry.releases;
  return {texture, [releases](const Texture* t) {
            if (auto queue = releases.lock()) {
              const std::scoped_lock lock(queue->mutex);
              queue->textures.push_back(*t);
            }
            delete t;
          }};
}

std::optional<TextureClock::time_point> free_released_textures(TextureRegistry& registry,
                                                               TextureClock::time_point now) {
  std::vector<Texture> released;
  {
    const std::scoped_lock lock(registry.releases->mutex);
    released.swap(registry.releases->textures);
  }
  for (const Texture& t : released) {
    --registry.live;
    if (!registry.has_device) continue;
    drop_spare(registry);
    // Kept only when it has the size of the picture registered last, which is the size the next one
    // most likely has too; any other size would only be dropped when that picture comes.
    if (t.width == registry.last_width && t.height == registry.last_height) {
      registry.spare = SpareTexture{t.id, t.width, t.height, now};
    } else {
      destroy(registry, t.id);
    }
  }
  if (registry.spare && now - registry.spare->released >= registry.spare_lifetime) drop_spare(registry);
  if (!registry.spare) return std::nullopt;
  return registry.spare->released + registry.spare_lifetime;
}

}  // namespace orlisk
