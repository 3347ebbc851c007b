// Leaks one block on purpose. Under the sanitizers the suite runs this and passes only when
// LeakSanitizer reports the block: the proof that a leak anywhere else would fail its test too.
#include <cstdlib>

namespace {
void* volatile lost = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

int main() {
  lost = std::malloc(4096);  // NOLINT(cppcoreguidelines-no-malloc)
  lost = nullptr;            // the only pointer to the block is gone
  return 0;
}
