#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/orientation.hpp>
#include <vistrel/imaging/spare_blocks.hpp>

#include "app/fit.hpp"
#include "app/load.hpp"
#include "imaging/tests/fixtures.hpp"
#include "tests/fixtures.hpp"
#include "tests/support/child_process.hpp"

namespace orlisk {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// A device that keeps what it was given, so that the registered pixels can be looked at.
struct RecordingDevice {
  std::vector<std::vector<std::uint8_t>> textures;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  int destroyed = 0;
};

TextureDevice recording(RecordingDevice& d) {
  return {[](void* self, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) -> void* {
            auto* device = static_cast<RecordingDevice*>(self);
            device->textures.emplace_back(rgba.begin(), rgba.end());
            device->sizes.emplace_back(w, h);
            return reinterpret_cast<void*>(device->textures.size());  // NOLINT(performance-no-int-to-ptr)
          },
          [](void* self, void* /*id*/, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
            auto* device = static_cast<RecordingDevice*>(self);
            device->textures.emplace_back(rgba.begin(), rgba.end());
            device->sizes.emplace_back(w, h);
          },
          [](void* self, void* /*id*/) { ++static_cast<RecordingDevice*>(self)->destroyed; }, &d};
}

struct Loader {
  TextureRegistry textures;
  Fonts fonts;
  Viewer v;

  void load(const fs::path& folder_file) {
    v.state.paths = {folder_file};
    v.state.index = 0;
    FrameContext context{textures, fonts, {}, std::nullopt};
    load_current(v, context);
  }

  // The texture on display, or null when there is none.
  [[nodiscard]] const auto* shown() const { return v.texture ? v.texture->get() : nullptr; }
};

TEST(Load, RegistersPremultipliedPixelsAndReleasesThePreviousTexture) {
  const TempFolder dir;
  RecordingDevice device;
  Loader l;
  l.textures.device = recording(device);
  l.textures.has_device = true;
  l.load(dir.png("half.png", 2, 1, 0xffffff80));
  ASSERT_TRUE(l.v.texture.has_value());
  EXPECT_EQ(l.v.state.status, "half.png  (1/1)");
  EXPECT_FALSE(l.v.state.loading);
  ASSERT_EQ(device.textures.size(), 1U);
  const std::vector<std::uint8_t> expected = {188, 188, 188, 128, 188, 188, 188, 128};
  EXPECT_EQ(device.textures[0], expected);

  l.load(dir.png("clear.png", 1, 1, 0x12345600));
  EXPECT_EQ(device.textures.back(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(device.destroyed, 0);  // until the end of the frame
  free_released_textures(l.textures);
  EXPECT_EQ(device.destroyed, 1);
  EXPECT_EQ(l.textures.live, 1U);
}

TEST(Load, APictureLargerThanTheDeviceTakesIsShrunkToItsLargestSide) {
  const TempFolder dir;
  RecordingDevice device;
  Loader l;
  l.textures.device = recording(device);
  l.textures.has_device = true;
  l.textures.max_side = 64;
  l.load(dir.png("wide.png", 256, 100));
  ASSERT_EQ(device.sizes.size(), 1U);
  EXPECT_EQ(device.sizes[0].first, 64U);
  EXPECT_EQ(device.sizes[0].second, 25U);
  ASSERT_NE(l.shown(), nullptr);
  EXPECT_EQ(l.shown()->width, 64U);
  l.load(dir.png("fits.png", 64, 64));
  EXPECT_EQ(device.sizes[1], (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
}

// The filter averages straight colour weighted by alpha; premultiplying comes after it. The other way
// round, the clear pixels' black would reach the filter as colour of no weight and come out white.
TEST(Load, AShrunkPictureIsPremultipliedAfterItsFilter) {
  const TempFolder dir;
  RecordingDevice device;
  Loader l;
  l.textures.device = recording(device);
  l.textures.has_device = true;
  l.textures.max_side = 2;
  const std::vector<std::uint8_t> row = {255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0};
  spng_ihdr ihdr{};
  ihdr.width = 4;
  ihdr.height = 1;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  const auto png = vistrel::imaging::testing::encode_png(ihdr, row);
  l.load(dir.file("stripes.png", std::string(png.begin(), png.end())));
  ASSERT_EQ(device.sizes.size(), 1U);
  EXPECT_EQ(device.sizes[0], (std::pair<std::uint32_t, std::uint32_t>{2, 1}));
  EXPECT_EQ(device.textures[0], (std::vector<std::uint8_t>{188, 188, 188, 128, 188, 188, 188, 128}));
}

// Stepping between pictures of one size, the file's block and the pixel blocks of the step (the stored
// rows and the RGBA8 copy) are kept for the next step; before a texture of another size is made beside
// the one on display, they are let go, all but the RGBA8 copy that the new texture is made from; before a
// small texture, they stay.
TEST(Load, WhatAStepKeepsIsLetGoBeforeATextureOfAnotherSize) {
  struct Restore {
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    Restore() = default;
    ~Restore() { vistrel::imaging::keep_spare_blocks(0); }
  } restore;
  vistrel::imaging::keep_spare_blocks(kKeptPixelBlocks);
  const TempFolder dir;
  // 8-bit RGB: its stored rows and its RGBA8 copy are two blocks large enough to be kept.
  const auto rgb = [&](const std::string& name, std::uint32_t width, std::uint32_t height) {
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    const std::vector<std::uint8_t> samples(std::size_t{width} * height * 3, 90);
    const auto png = vistrel::imaging::testing::encode_png(ihdr, samples);
    return dir.file(name, std::string(png.begin(), png.end()));
  };
  constexpr std::size_t kRgba = std::size_t{1500} * 1000 * 4;
  constexpr std::size_t kRows = std::size_t{1500} * 1000 * 3;
  Loader l;
  l.load(rgb("a.png", 1500, 1000));
  l.load(rgb("b.png", 1500, 1000));
  ASSERT_NE(l.shown(), nullptr);
  EXPECT_GT(l.v.file.capacity(), 0U);
  EXPECT_GE(vistrel::imaging::spare_block_bytes(), kRgba + kRows);

  l.load(rgb("c.png", 1000, 1500));
  ASSERT_NE(l.shown(), nullptr);
  EXPECT_EQ(l.shown()->width, 1000U);
  EXPECT_EQ(l.v.file.capacity(), 0U);
  EXPECT_GE(vistrel::imaging::spare_block_bytes(), kRgba);
  EXPECT_LT(vistrel::imaging::spare_block_bytes(), kRgba + kRows);

  // A small picture's texture is made beside it with the blocks still kept.
  const std::size_t kept = vistrel::imaging::spare_block_bytes();
  l.load(rgb("d.png", 320, 200));
  ASSERT_NE(l.shown(), nullptr);
  EXPECT_EQ(l.shown()->width, 320U);
  EXPECT_GE(vistrel::imaging::spare_block_bytes(), kept);
}

// With the address space capped so that the picture decodes but its shrunk copy cannot be had, the
// load fails as out of memory and the previous texture stays: an empty copy is never registered. Runs
// in a child, whose cap ends with it; the sanitizers need their address space and skip this.
TEST(Load, NoMemoryForTheShrunkCopyIsAFailedLoad) {
  if (!vistrel::testing::kAddressSpaceCapApplies)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
  const TempFolder dir;
  const fs::path small = dir.png("a_small.png", 2, 2);
  constexpr std::uint32_t kWidth = 8192;
  constexpr std::uint32_t kHeight = 1024;  // 32 MiB decoded, and almost as much again shrunk
  const fs::path wide = dir.png("b_wide.png", kWidth, kHeight, 0x00ff00ff);
  enum Outcome { Passed, NoCap, DecodeDidNotFit, WrongStatus, TextureChanged };
  const pid_t child = ::fork();
  if (child == 0) {
    Loader l;
    l.textures.max_side = kWidth - 1;
    l.load(small);
    const auto* shown = l.shown();
    l.v.state.paths = {small, wide};
    constexpr std::uint64_t kDecoded = std::uint64_t{kWidth} * kHeight * 4;
    if (!vistrel::testing::cap_address_space(fs::file_size(wide) + kDecoded + (std::uint64_t{16} << 20)))
      ::_exit(NoCap);
    {
      // The picture itself does decode under the cap: what runs out is the room for its copy.
      std::ifstream in(wide, std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      if (!vistrel::imaging::decode_rgba8(bytes)) ::_exit(DecodeDidNotFit);
    }
    static_cast<void>(vistrel::step_index(l.v.state, +1));
    FrameContext context{l.textures, l.fonts, {}, std::nullopt};
    load_current(l.v, context);
    if (l.v.state.status != "Decode failed: Memory limit exceeded" || l.v.state.loading) ::_exit(WrongStatus);
    ::_exit(l.shown() != nullptr && l.shown() == shown ? Passed : TextureChanged);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), Passed)
      << "outcome " << WEXITSTATUS(status) << " (1 no cap, 2 decode did not fit, 3 status, 4 texture)";
}

TEST(Load, TheContentDecidesTheFormatNotTheName) {
  const TempFolder dir;
  const auto as_text = [](const std::vector<std::uint8_t>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  Loader l;
  l.load(dir.file("photo.png", as_text(testing::jpeg_bytes(24, 16, 200))));
  EXPECT_EQ(l.v.state.status, "photo.png  (1/1)");
  ASSERT_NE(l.shown(), nullptr);
  EXPECT_EQ(l.shown()->width, 24U);
  l.load(dir.file("photo.jpg", as_text(testing::png_bytes(5, 7, 0x102030ff))));
  EXPECT_EQ(l.v.state.status, "photo.jpg  (1/1)");
  ASSERT_NE(l.shown(), nullptr);
  EXPECT_EQ(l.shown()->height, 7U);
}

TEST(Load, AnOrientationTagIsNotApplied) {
  const TempFolder dir;
  const auto turned = testing::jpeg_bytes(24, 16, 90, 6);  // "turn a quarter clockwise to view"
  ASSERT_EQ(vistrel::imaging::exif_orientation(turned), 6);
  Loader l;
  l.load(dir.file("turned.jpg", std::string(reinterpret_cast<const char*>(turned.data()), turned.size())));
  EXPECT_EQ(l.v.state.status, "turned.jpg  (1/1)");
  ASSERT_NE(l.shown(), nullptr);
  EXPECT_EQ(l.shown()->width, 24U);  // as stored: wider than tall
  EXPECT_EQ(l.shown()->height, 16U);
}

TEST(Load, FailuresKeepTheTextureAndSayWhy) {
  const TempFolder dir;
  Loader l;
  l.load(dir.png("good.png", 3, 3));
  const auto* shown = l.shown();
  ASSERT_NE(shown, nullptr);
  fs::create_directory(dir.path() / "folder.png");
  // A regular file of size 0 whose reading fails.
  const fs::path mem = dir.path() / "mem.png";
  fs::create_symlink("/proc/self/mem", mem);
  const std::string avif(
      "\0\0\0\x1c"
      "ftypavif",
      12);
  struct Case {
    fs::path file;
    std::string status;
  };
  const Case cases[] = {
      {dir.path() / "gone.png", "Failed to read: No such file or directory (os error 2)"},
      {dir.path() / "folder.png", "Failed to read: Is a directory (os error 21)"},
      {mem, "Failed to read: Input/output error (os error 5)"},
      {dir.file("empty.png", ""), "Decode failed: The image format could not be determined"},
      {dir.file("arrow.cur", std::string("\0\0\2\0\1\0", 6)),
       "Decode failed: The image format could not be determined"},
      {dir.file("photo.avif", avif), "Decode failed: The image format Avif is not supported"},
  };
  for (const Case& c : cases) {
    l.load(c.file);
    EXPECT_EQ(l.v.state.status, c.status) << c.file;
    EXPECT_FALSE(l.v.state.loading);
    EXPECT_EQ(l.shown(), shown);
  }
  // A truncated PNG fails in its decoder, which names the format.
  const auto png = testing::png_bytes(16, 16, 0x00ff00ff);
  l.load(dir.file("cut.png", std::string(reinterpret_cast<const char*>(png.data()), png.size() / 2)));
  EXPECT_TRUE(l.v.state.status.starts_with("Decode failed: ")) << l.v.state.status;
  EXPECT_EQ(l.shown(), shown);
}

TEST(Load, AnUnreadableFileGivesPermissionDenied) {
  const TempFolder dir;
  const fs::path file = dir.png("secret.png", 2, 2);
  ::chmod(file.c_str(), 0);
  // Root reads every file, so the load runs as nobody in a child.
  const auto outcome = vistrel::testing::run_in_child(
      [&] {
        Loader l;
        l.load(file);
        return l.v.state.status + (l.v.texture ? " (a texture)" : "");
      },
      vistrel::testing::kAsNobody);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "Failed to read: Permission denied (os error 13)");
}

// A file larger than any picture within the budget could need (here a sparse one of 8 TiB) is refused
// before anything is allocated or read: a failed read, said in the status like any other.
TEST(Load, AFileLargerThanAnyPictureIsAFailedRead) {
  const TempFolder dir;
  const fs::path huge = dir.file("huge.png", "");
  std::error_code error;
  fs::resize_file(huge, std::uintmax_t{8} << 40, error);
  if (error) GTEST_SKIP() << "no sparse file of 8 TiB here: " << error.message();
  Loader l;
  l.load(dir.png("good.png", 2, 2));
  const auto* shown = l.shown();
  ASSERT_NE(shown, nullptr);
  l.load(huge);
  EXPECT_EQ(l.v.state.status, "Failed to read: File too large (os error 27)");
  EXPECT_FALSE(l.v.state.loading);
  EXPECT_EQ(l.shown(), shown);
}

TEST(Load, NothingHappensWhenTheIndexIsOutOfRange) {
  Loader l;
  l.v.state.status = "before";
  FrameContext context{l.textures, l.fonts, {}, std::nullopt};
  load_current(l.v, context);
  EXPECT_EQ(l.v.state.status, "before");
  EXPECT_FALSE(l.v.texture.has_value());
}

TEST(Fit, ScaleIsTheSmallerRatioCappedAtOneAndNaNRatiosGiveWay) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float avail_w, avail_h, w, h, scale;
  };
  const Case cases[] = {
      {1200, 740, 100, 50, 1},       // smaller than the area: never enlarged
      {1200, 740, 2400, 740, 0.5},   // width decides
      {1200, 740, 1000, 1480, 0.5},  // height decides
      {0, 740, 0, 100, 1},           // 0/0 across: the height ratio (7.4) decides, capped at 1
      {600, 0, 1200, 0, 0.5},        // 0/0 down: the width ratio decides
      {0, 0, 0, 0, 1},               // neither is a number
      {nan, 100, 10, 10, 1},
      {0, 740, 10, 10, 0},  // no room: nothing to draw
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(fit_scale(c.avail_w, c.avail_h, c.w, c.h), c.scale)
        << c.avail_w << " " << c.avail_h << " " << c.w << " " << c.h;
}

}  // namespace
}  // namespace orlisk
