/*
 * Pins down what to_rgba8 gives for grey, colour, 16-bit and float samples, and that Rgba8 input
 * keeps its buffer. Inputs are one-row images built from listed samples; to_rgba8 consumes them,
 * and the output is copied to a vector for comparison.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging {
namespace {

// The height is worked out from the sample count: six Rgb32F samples at width 2 give 6 / 3 / 2 = 1
// row. The count must be a whole number of rows, since the division drops a remainder while the
// buffer keeps every sample.
template <typename T>
DecodedImage image_of(ColorType color, std::uint32_t width, std::initializer_list<T> samples) {
  const std::size_t size = samples.size() * sizeof(T);
  DecodedImage image{width, static_cast<std::uint32_t>(samples.size() / channel_count(color) / width), color,
                     PixelBuffer(size)};
  std::memcpy(image.samples.data(), std::data(samples), size);
  return image;
}

std::vector<std::uint8_t> pixels_of(const Rgba8Image& image) {
  return {image.pixels.data(), image.pixels.data() + image.pixels.size()};
}

TEST(ToRgba8, EveryColourType) {
  using V = std::vector<std::uint8_t>;
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    DecodedImage image;
    V expected;
    bool opaque;
  };
  // Not const, because each image is moved into to_rgba8. Float 0.5 becomes 127.5 and rounds up to
  // 128, while 16-bit 32767 gives 8388352 / 65535, just under 128, and so 127.
  Case cases[] = {
      {"L8", image_of<std::uint8_t>(ColorType::L8, 2, {7, 200}), {7, 7, 7, 255, 200, 200, 200, 255}, true},
      {"La8", image_of<std::uint8_t>(ColorType::La8, 1, {9, 128}), {9, 9, 9, 128}, false},
      {"Rgb8", image_of<std::uint8_t>(ColorType::Rgb8, 1, {1, 2, 3}), {1, 2, 3, 255}, true},
      // 16 bits: (v * 255 + 32767) / 65535, so 128 rounds down to 0 and 129 up to 1, 32896 is exactly 128
      {"L16",
       image_of<std::uint16_t>(ColorType::L16, 4, {128, 129, 32896, 65535}),
       {0, 0, 0, 255, 1, 1, 1, 255, 128, 128, 128, 255, 255, 255, 255, 255},
       true},
      {"La16", image_of<std::uint16_t>(ColorType::La16, 1, {65535, 32767}), {255, 255, 255, 127}, false},
      {"Rgb16", image_of<std::uint16_t>(ColorType::Rgb16, 1, {0, 257, 65279}), {0, 1, 254, 255}, true},
      {"Rgba16", image_of<std::uint16_t>(ColorType::Rgba16, 1, {257, 514, 771, 1028}), {1, 2, 3, 4}, false},
      // floats are clamped to 0..1 and rounded; NaN is 0
      {"Rgb32F",
       image_of<float>(ColorType::Rgb32F, 2, {-1.0F, 0.5F, 2.0F, kNan, 0.001F, 0.003F}),
       {0, 128, 255, 255, 0, 0, 1, 255},
       true},
      {"Rgba32F",
       image_of<float>(ColorType::Rgba32F, 1, {1.0F, 0.0F, 0.25F, 0.5F}),
       {255, 0, 64, 128},
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before the move, after which c.image must not be relied on.
    const std::uint32_t width = c.image.width;
    const std::uint32_t height = c.image.height;
    const Rgba8Image out = to_rgba8(std::move(c.image));
    EXPECT_EQ(out.width, width);
    EXPECT_EQ(out.height, height);
    EXPECT_EQ(pixels_of(out), c.expected);
    EXPECT_EQ(out.opaque, c.opaque);
  }
}

TEST(ToRgba8, Rgba8IsMovedThroughWithoutACopy) {
  DecodedImage image = image_of<std::uint8_t>(ColorType::Rgba8, 1, {1, 2, 3, 4});
  // Equal addresses before and after prove that the buffer itself was handed over; equal pixels
  // alone could not.
  const std::uint8_t* samples = image.samples.data();
  const Rgba8Image out = to_rgba8(std::move(image));
  EXPECT_EQ(out.pixels.data(), samples);
  EXPECT_FALSE(out.opaque);
}

}  // namespace
}  // namespace vistrel::imaging
