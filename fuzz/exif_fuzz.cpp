// The EXIF orientation is read from outside bytes of any container: it is 1..8 or nothing, and the
// reader never looks outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <vistrel/imaging/orientation.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto orientation = vistrel::imaging::exif_orientation(std::span<const std::uint8_t>(data, size));
  if (orientation && (*orientation < 1 || *orientation > 8)) std::abort();
  return 0;
}
