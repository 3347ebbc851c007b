#pragma once

#include <cstddef>
#include <functional>

#include <vistrel/imaging/cores.hpp>

namespace vistrel::imaging::detail {

// Four parts reach memory speed in the passes that mostly move bytes; more would crowd a busy machine.
inline constexpr std::size_t kMemoryBoundParts = 4;

// Runs body(begin, end) over [0, count) split into consecutive parts of at least min_part items, on up
// to max_parts threads at once (no more than usable_cores(), nor 16; the calling thread takes the
// first part), and returns when every part is done. Each item lies in exactly one part. A thread that
// cannot be started leaves its part to the calling thread; body must not throw.
void run_in_parts(std::size_t count, std::size_t min_part,
                  const std::function<void(std::size_t begin, std::size_t end)>& body,
                  std::size_t max_parts = kMemoryBoundParts);

}  // namespace vistrel::imaging::detail
