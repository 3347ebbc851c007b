#include "app/load.hpp"
#include <utility>

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/spare_blocks.hpp>
#include <vistrel/os_error.hpp>
#include <vistrel/read_whole_file.hpp>

namespace orlisk {

static_assert(vistrel::kMaxImageFileBytes >= 4 * vistrel::imaging::kPixelBudget,
              "a file as large as its largest picture's encoding can be must still be read");

void load_current(Viewer& v, FrameContext& context) {
  const auto path = vistrel::begin_load(v.state);
  if (!path) return;
  if (auto read = vistrel::read_whole_file(*path, v.file); !read) {
    vistrel::fail_load(v.state, "Failed to read: " + vistrel::os_error_text(read.error()));
    return;
  }
  // A picture the device cannot hold is shrunk to its largest side, and one whose RGBA8 pixels would
  // exceed the pixel budget further still: such a texture is drawn at a small part of its size either
  // way, and the window shows no difference. The filter takes straight colour weighted by alpha and gives
  // straight colour, so it comes before the premultiply.
  const std::uint32_t max_side = context.textures.max_side;
  auto decoded = vistrel::imaging::decode_rgba8_fitted(v.file, {max_side, max_side, false});
  // The file's block is kept for the next read, unless it is larger than any photo's would be.
  if (v.file.capacity() > kLargestKeptFile) v.file = {};
  if (!decoded) {
    vistrel::fail_load(v.state, "Decode failed: " + vistrel::imaging::to_string(decoded.error()));
    return;
  }
  vistrel::imaging::Rgba8Image image = std::move(*decoded);
  // A picture without pixels is no picture.
  if (image.pixels.data() == nullptr || image.width == 0 || image.height == 0) {
    const vistrel::imaging::ImageError no_memory{vistrel::imaging::ErrorKind::MemoryLimit, {}, {}};
    vistrel::fail_load(v.state, "Decode failed: " + vistrel::imaging::to_string(no_memory));
    return;
  }
  vistrel::imaging::premultiply_srgb(image);
  // A texture of another size is made beside the one on display, the moment of a step with the most
  // memory in use: the blocks kept for the next step are let go first, so that keeping them never adds
  // to it. (Stepping through pictures of one size, the new pixels go into the texture on display.) A
  // small texture adds too little to matter, and letting the blocks go would cost more than its step.
  if (!replaces_in_place(context.textures, image.width, image.height) &&
      image.pixels.bytes().size() >= kSmallTextureBytes) {
    v.file = {};
    vistrel::imaging::release_spare_blocks();
  }
  v.texture =
      register_texture(context.textures, kImageTextureName, image.width, image.height, image.pixels.bytes());
  vistrel::finish_load(v.state);
}

}  // namespace orlisk
