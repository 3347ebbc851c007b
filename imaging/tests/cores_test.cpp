#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sched.h>

#include <vistrel/imaging/cores.hpp>

#include "parallel.hpp"

namespace vistrel::imaging {
namespace {

// The calling thread's affinity mask for the scope; threads it starts inherit it.
class AffinityScope {
 public:
  AffinityScope() { ::sched_getaffinity(0, sizeof before_, &before_); }
  AffinityScope(const AffinityScope&) = delete;
  AffinityScope& operator=(const AffinityScope&) = delete;
  ~AffinityScope() { ::sched_setaffinity(0, sizeof before_, &before_); }

  [[nodiscard]] const cpu_set_t& before() const { return before_; }

 private:
  cpu_set_t before_{};
};

// The first `count` CPUs of `from`.
cpu_set_t first_cpus(const cpu_set_t& from, int count) {
  cpu_set_t out;
  CPU_ZERO(&out);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&out) < count; ++cpu) {
    if (CPU_ISSET(cpu, &from)) CPU_SET(cpu, &out);
  }
  return out;
}

// A process confined to fewer CPUs than the machine has (taskset, a container's cpuset) counts only
// those, and a parallel pass starts no more threads than that.
TEST(UsableCores, FollowTheAffinityMaskAndBoundTheParallelParts) {
  const AffinityScope scope;
  const int allowed = CPU_COUNT(&scope.before());
  ASSERT_GE(allowed, 1);
  EXPECT_EQ(usable_cores(), static_cast<std::size_t>(allowed));
  if (allowed < 3) GTEST_SKIP() << "needs three CPUs to confine the process to fewer";
  for (const int confined : {1, 2}) {
    SCOPED_TRACE(confined);
    const cpu_set_t mask = first_cpus(scope.before(), confined);
    ASSERT_EQ(::sched_setaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(usable_cores(), static_cast<std::size_t>(confined));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    detail::run_in_parts(
        64, 1,
        [&](std::size_t, std::size_t) {
          const std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        },
        16);
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(confined));
  }
}

}  // namespace
}  // namespace vistrel::imaging
