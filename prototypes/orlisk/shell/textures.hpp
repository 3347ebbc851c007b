#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace orlisk {

// A texture on the graphics device, as the frame sees it. `id` is what Dear ImGui draws with.
struct Texture {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  void* id = nullptr;
};

// A shared hold on a registered texture. When the last holder of every handle that shares its storage
// lets go, the texture leaves the device at the end of the frame (the frame's draw lists may still refer
// to it until then).
using TextureHandle = std::shared_ptr<const Texture>;

// What the registry needs from a graphics device. Every texture holds RGBA8 colour, sampled linearly both
// when enlarged and when shrunk, with coordinates clamped to the edge and no mipmaps.
struct TextureDevice {
  // Creates a texture from width * height * 4 bytes, rows from the top-left; gives its draw id.
  void* (*create)(void* device, std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> rgba);
  // Replaces all pixels of texture `id`, which is exactly width x height.
  void (*update)(void* device, void* id, std::uint32_t width, std::uint32_t height,
                 std::span<const std::uint8_t> rgba);
  void (*destroy)(void* device, void* id);
  void* device = nullptr;
};

struct TextureReleases;  // textures whose last holder has let go, waiting for the end of the frame

// The textures of one window, which shows one picture at a time. Without a device (windowless frames),
// new textures get ids that nothing draws, so that the bookkeeping is the same as on screen.
struct TextureRegistry {
  TextureRegistry();
  ~TextureRegistry();  // frees every texture whose handles have all gone
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  TextureDevice device{};
  bool has_device = false;
  std::uint32_t max_side = 16384;  // the largest texture side the device accepts
  std::shared_ptr<TextureReleases> releases;
  std::uint64_t live = 0;                  // handles registered and not yet released
  std::map<void*, std::uint32_t> holders;  // for each texture on the device, the handles that share it
  std::uint64_t generation = 0;            // raised whenever texture pixels are set, so that a redraw is due
  Texture last{};                          // the texture registered last
  std::uintptr_t next_headless_id = 1;
};

// Registers `rgba` (width * height * 4 bytes) under `name` and gives its handle. When the texture
// registered last is still held and has this size (stepping through one camera's photos), the pixels go
// into its storage, which the new handle then shares: its holder is replacing the picture on display, and
// so on the device there is never more than that picture and the new one. The caller keeps width and
// height within max_side; a registry with a device uploads the pixels before returning, so the caller
// may free them.
TextureHandle register_texture(TextureRegistry& registry, std::string name, std::uint32_t width,
                               std::uint32_t height, std::span<const std::uint8_t> rgba);

// Whether register_texture with this size would write into the storage of the texture registered last
// (still held and of this size) rather than make another.
bool replaces_in_place(const TextureRegistry& registry, std::uint32_t width, std::uint32_t height);

// Called once at the end of every frame, after the frame has been drawn: frees on the device every
// texture whose last handle went away since the previous call.
void free_released_textures(TextureRegistry& registry);

}  // namespace orlisk
