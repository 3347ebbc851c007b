// Writes a photo-like JPEG of one dominant colour, of any size the format takes, for bench/step_times.py
// (whose other pictures ImageMagick makes; its pixel cache is capped below 100 megapixels here). Smooth
// gradients and fine noise around the colour, each channel within 40 of it; quality 90, 4:2:0.
//   tinted_photo OUT.jpg WIDTH HEIGHT RED GREEN BLUE
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "decode_fixtures.hpp"

int main(int argc, char** argv) {
  if (argc != 7) {
    (void)std::fprintf(stderr, "usage: tinted_photo OUT.jpg WIDTH HEIGHT RED GREEN BLUE\n");
    return 2;
  }
  const auto width = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const auto height = static_cast<std::uint32_t>(std::stoul(argv[3]));
  const int colour[3] = {std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6])};
  std::vector<std::uint8_t> rgb = vistrel::bench::photo_rgb8(width, height, 3);
  // Grain as a camera's sensor gives it, so that the file is about as large as a photo's.
  std::uint32_t state = 0x9E3779B9;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int grain = static_cast<int>(state % 25) - 12;
    const int value = colour[i % 3] + (rgb[i] - 128) * 28 / 128 + grain;
    rgb[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
  }
  const std::vector<std::uint8_t> jpeg = vistrel::bench::encode_jpeg(rgb, width, height);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  return out ? 0 : 1;
}
