/*
 * Describes the sample layout of each ColorType: samples per pixel, bytes per sample and a
 * printable name. A pixel's size is the product of the first two, so Rgb16 takes 3 * 2 = 6 bytes
 * and Rgba32F 4 * 4 = 16. A new type needs a case in all three switches.
 */
#include <vistrel/imaging/image.hpp>

namespace vistrel::imaging {

std::size_t channel_count(ColorType type) {
  switch (type) {
    case ColorType::L8:
    case ColorType::L16:
      return 1;
    case ColorType::La8:
    case ColorType::La16:
      return 2;
    case ColorType::Rgb8:
    case ColorType::Rgb16:
    case ColorType::Rgb32F:
      return 3;
    case ColorType::Rgba8:
    case ColorType::Rgba16:
    case ColorType::Rgba32F:
      return 4;
  }
  return 4;
}

std::size_t bytes_per_sample(ColorType type) {
  switch (type) {
    case ColorType::L8:
    case ColorType::La8:
    case ColorType::Rgb8:
    case ColorType::Rgba8:
      return 1;
    case ColorType::L16:
    case ColorType::La16:
    case ColorType::Rgb16:
    case ColorType::Rgba16:
      return 2;
    case ColorType::Rgb32F:
    case ColorType::Rgba32F:
      return 4;
  }
  // A type without a case would count as one byte per sample, too few for 16-bit or float samples.
  return 1;
}

std::string_view color_type_name(ColorType type) {
  switch (type) {
    case ColorType::L8:
      return "L8";
    case ColorType::La8:
      return "La8";
    case ColorType::Rgb8:
      return "Rgb8";
    case ColorType::Rgba8:
      return "Rgba8";
    case ColorType::L16:
      return "L16";
    case ColorType::La16:
      return "La16";
    case ColorType::Rgb16:
      return "Rgb16";
    case ColorType::Rgba16:
      return "Rgba16";
    case ColorType::Rgb32F:
      return "Rgb32F";
    case ColorType::Rgba32F:
      return "Rgba32F";
  }
  return "Unknown";
}

}  // namespace vistrel::imaging
