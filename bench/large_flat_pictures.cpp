// Writes two pictures of one grey, SIDE x SIDE pixels (23000 by default), for peak-memory runs of the
// programs (bench/picture_budget_memory.py): FOLDER/grey.png (8-bit grey, deflated a row at a time) and
// FOLDER/grey.jpg (grey JPEG, encoded a row at a time). Neither is ever held whole in memory here.
//   large_flat_pictures FOLDER [SIDE]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/tests/fixtures.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    (void)std::fprintf(stderr, "usage: large_flat_pictures FOLDER [SIDE]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const auto side = static_cast<std::uint32_t>(argc == 3 ? std::stoul(argv[2]) : 23000);
  static constexpr std::uint8_t kGrey = 128;
  const auto png = vistrel::imaging::testing::flat_grey_png(side, side, kGrey);
  std::ofstream out(folder / "grey.png", std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) return 1;
  vistrel::imaging::testing::JpegOptions grey;
  grey.in = JCS_GRAYSCALE;
  grey.quality = 90;
  const bool written = vistrel::imaging::testing::write_jpeg(
      folder / "grey.jpg", side, side,
      [](std::uint32_t, std::span<std::uint8_t> row) { std::ranges::fill(row, kGrey); }, grey);
  return written ? 0 : 1;
}
