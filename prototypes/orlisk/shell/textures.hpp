#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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

// A shared hold on a registered texture. When the last holder lets go, the texture leaves the device at
// the end of the frame (the frame's draw lists may still refer to it until then).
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

using TextureClock = std::chrono::steady_clock;

// A released texture whose storage is kept for a while, so that the next picture of the same size (the
// usual case when stepping through one camera's photos) is copied into it instead of allocating and
// freeing a whole texture each time. Only a texture of the size registered last is kept, and a picture
// of another size frees it before its own texture is made.
struct SpareTexture {
  void* id = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextureClock::time_point released;
};

struct TextureReleases;  // textures whose last holder has let go, waiting for the end of the frame

// The textures of one window. Without a device (windowless frames), textures get distinct ids that
// nothing draws, so that the bookkeeping is the same as on screen.
struct TextureRegistry {
  TextureRegistry();
  ~TextureRegistry();  // frees every texture still on the device, the spare included
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  TextureDevice device{};
  bool has_device = false;
  std::uint32_t max_side = 16384;  // the largest texture side the device accepts
  std::shared_ptr<TextureReleases> releases;
  std::uint64_t live = 0;  // textures registered whose handles have not all been released
  std::optional<SpareTexture> spare;
  std::chrono::milliseconds spare_lifetime{2000};
  std::uint64_t generation = 0;  // raised whenever texture pixels are set, so that a redraw is due
  std::uint32_t last_width = 0;  // the size of the texture registered last
  std::uint32_t last_height = 0;
  std::uintptr_t next_headless_id = 1;
};

// Registers `rgba` (width * height * 4 bytes) under `name`, into the spare's storage when it has this
// size (a spare of another size is freed first). The caller keeps width and height within max_side; a
// registry with a device uploads the pixels before returning, so the caller may free them.
TextureHandle register_texture(TextureRegistry& registry, std::string name, std::uint32_t width,
                               std::uint32_t height, std::span<const std::uint8_t> rgba);

// Called once at the end of every frame, after the frame has been drawn: frees on the device every
// texture whose last handle went away since the previous call, except that the one released last is
// kept as the spare for spare_lifetime when it has the size registered last. Gives the time at which it
// should be called again to free the spare, or nothing when there is no spare.
std::optional<TextureClock::time_point> free_released_textures(
    TextureRegistry& registry, TextureClock::time_point now = TextureClock::now());

}  // namespace orlisk
