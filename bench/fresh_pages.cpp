// How long the first write to a fresh 400 MB anonymous block takes, with the transparent huge pages that
// large pixel blocks ask for and without, once right after an equal block was let go and once after the
// process sat idle for a few seconds; a second write into the same block is the floor. On a virtual
// machine that reports free memory to its host, memory let go stays fast to take again for a moment and
// then goes back to the host, which must back it again on the next write: the idle rows show what a step
// pays for fresh pages after a pause (a folder dialog, a user looking at a picture). Not a benchmark: it
// prints the figures, for a run by hand.
//
//     taskset -c 12 build/default/bench/fresh_pages [idle seconds, 3 by default]

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/mman.h>

namespace {

constexpr std::size_t kBlockBytes = std::size_t{400} << 20;
constexpr int kRepeats = 3;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Maps a block, writes it twice and lets it go; prints both writes' times. False when no block can be had.
bool write_fresh_block(bool huge, const char* when) {
  void* block = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  if (huge) ::madvise(block, kBlockBytes, MADV_HUGEPAGE);
  const auto first = Clock::now();
  std::memset(block, 1, kBlockBytes);
  const double fresh_ms = ms_since(first);
  const auto second = Clock::now();
  std::memset(block, 2, kBlockBytes);
  const double written_ms = ms_since(second);
  ::munmap(block, kBlockBytes);
  std::printf("%-10s %-22s fresh %6.0f ms   written again %4.0f ms\n", huge ? "huge" : "small", when,
              fresh_ms, written_ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_s = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string idle = "after " + std::to_string(idle_s) + " s idle";
  for (const bool huge : {true, false}) {
    for (int i = 0; i < kRepeats; ++i)
      if (!write_fresh_block(huge, "right after the last")) return 1;
    for (int i = 0; i < kRepeats; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(idle_s));
      if (!write_fresh_block(huge, idle.c_str())) return 1;
    }
  }
  return 0;
}
