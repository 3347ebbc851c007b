#include "image_handle.hpp"
#include <atomic>
#include <utility>

namespace galvon {

namespace {
std::atomic<std::uint64_t> next_image_id{0};
}  // namespace

SharedImage make_image_handle(vistrel::FileBytes bytes) {
  // Only uniqueness matters, not ordering with other memory: relaxed is enough.
  const std::uint64_t id = next_image_id.fetch_add(1, std::memory_order_relaxed);
  return std::make_shared<const ImageHandle>(ImageHandle{id, std::move(bytes)});
}

}  // namespace galvon
