#pragma once

#include <chrono>
#include <future>

namespace vistrel::testing {

// How long a test waits for work on another thread that should end at once; only a fault takes longer.
inline constexpr std::chrono::seconds kAwaitLimit{10};

// Waits until `result` holds a value or an exception, for at most `limit`; gives whether it does.
template <typename Future>
bool await_result(const Future& result, std::chrono::milliseconds limit = kAwaitLimit) {
  return result.wait_for(limit) == std::future_status::ready;
}

}  // namespace vistrel::testing
