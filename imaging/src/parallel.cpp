#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <thread>

#include <sched.h>

#include <vistrel/imaging/cores.hpp>

#include "parallel.hpp"

namespace vistrel::imaging {

std::size_t usable_cores() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A mask wider than cpu_set_t (over 1024 CPUs) fails to read; the online count stands in then.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace vistrel::imaging

namespace vistrel::imaging::detail {
namespace {

// The most parts any caller may ask for.
constexpr std::size_t kMaxParts = 16;

}  // namespace

void run_in_parts(std::size_t count, std::size_t min_part,
                  const std::function<void(std::size_t begin, std::size_t end)>& body,
                  std::size_t max_parts) {
  const std::size_t cores = usable_cores();
  const std::size_t parts =
      std::clamp<std::size_t>(count / std::max<std::size_t>(min_part, 1), 1,
                              std::min({kMaxParts, cores, std::max<std::size_t>(max_parts, 1)}));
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
