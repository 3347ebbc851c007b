// galvon reads a picture's size from the header of outside bytes before it decides how to show the
// step onto it: the reader never looks outside the input, and a size it gives has no side of 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto found = galvon::header_size(bytes);
  if (found && (found->width == 0 || found->height == 0)) std::abort();
  static_cast<void>(galvon::decodes_slowly(bytes));
  return 0;
}
