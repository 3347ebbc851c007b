#include "picture_cache.hpp"

namespace galvon {

// Stands in for the decoder until the imaging layer's entry points exist: every picture is undecodable.
QImage decode_picture(std::span<const std::uint8_t> /*bytes*/) {
  return {};
}

}  // namespace galvon
