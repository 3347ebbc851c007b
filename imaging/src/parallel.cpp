/*
 * Splits an index range into near-equal consecutive parts, starts a std::jthread for each part
 * after the first and runs the first on the calling thread.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <thread>

#include "parallel.hpp"

namespace vistrel::imaging::detail {
namespace {

// The most parts any caller may ask for.
constexpr std::size_t kMaxParts = 16;

}  // namespace

void run_in_parts(std::size_t count, std::size_t min_part,
                  const std::function<void(std::size_t begin, std::size_t end)>& body,
                  std::size_t max_parts) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // A count below min_part still gives one part, so body runs once even for zero items, with an
  // empty range.
  const std::size_t parts =
      std::clamp<std::size_t>(count / std::max<std::size_t>(min_part, 1), 1,
                              std::min({kMaxParts, cores, std::max<std::size_t>(max_parts, 1)}));
  // The first count % parts parts take one extra item: 10 items in 4 parts give bounds 0, 3, 6, 8,
  // 10.
  const auto bound = [&](std::size_t part) { return count / parts * part + std::min(part, count % parts); };
  std::array<std::optional<std::jthread>, kMaxParts> helpers;
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      helpers[part].emplace(body, bound(part), bound(part + 1));
    } catch (const std::system_error&) {
      body(bound(part), bound(part + 1));
    }
  }
  body(0, bound(1));
  // The helpers join as they go out of scope.
}

}  // namespace vistrel::imaging::detail
