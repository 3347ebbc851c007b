#pragma once

#include <cstddef>

namespace vistrel::imaging {

// How many threads this process can run at once: the CPUs its affinity mask allows (so a program started
// under taskset or in a CPU-limited container does not crowd the CPUs it was given), or, where the mask
// cannot be read, the CPUs online; at least 1. Every pool and parallel pass in the programs sizes itself
// from this one count.
std::size_t usable_cores() noexcept;

}  // namespace vistrel::imaging
