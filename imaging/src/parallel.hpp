#pragma once

#include <cstddef>
#include <functional>

namespace vistrel::imaging::detail {

// Runs body(begin, end) over [0, count) split into consecutive parts of at least min_part items, on up
// to a few threads at once (the calling thread takes the first part), and returns when every part is
// done. Each item lies in exactly one part. A thread that cannot be started leaves its part to the
// calling thread; body must not throw.
void run_in_parts(std::size_t count, std::size_t min_part,
                  const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace vistrel::imaging::detail
