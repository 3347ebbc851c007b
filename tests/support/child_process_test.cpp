/*
 * Each test hands a body to run_in_child and checks the std::expected it gives back, either the
 * returned text or the exact reason there is none. The body runs in a forked child, so aborting,
 * exiting or dropping privileges there leaves the test process as it was.
 */
#include "tests/support/child_process.hpp"
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vistrel::testing {
namespace {

TEST(RunInChild, GivesTheBodysTextFromAnotherProcess) {
  const pid_t parent = ::getpid();
  const auto text =
      run_in_child([&] { return std::string(::getpid() == parent ? "same" : "other") + '\0'; }, {});
  ASSERT_TRUE(text.has_value()) << text.error();
  // The length 6 counts the five letters and the trailing NUL, so text cut at a NUL on its way
  // back would fail here.
  EXPECT_EQ(*text, std::string("other\0", 6));
}

TEST(RunInChild, AsNobodyDropsRootOnly) {
  const uid_t before = ::geteuid();
  const auto text =
      run_in_child([] { return std::to_string(::geteuid()) + " " + std::to_string(::getegid()); }, kAsNobody);
  ASSERT_TRUE(text.has_value()) << text.error();
  // An ordinary user, say uid and gid 1000, expects "1000 1000", because only root is switched.
  EXPECT_EQ(*text, before == 0 ? "65534 65534" : std::to_string(before) + " " + std::to_string(::getegid()));
  EXPECT_EQ(::geteuid(), before);
}

TEST(RunInChild, SaysWhyAChildGaveNoText) {
  struct Case {
    const char* name;
    std::function<std::string()> body;
    const char* why;
  };
  const Case cases[] = {
      {"abort", []() -> std::string { std::abort(); }, "the child died of signal 6"},
      {"exit", []() -> std::string { ::_exit(7); }, "the child exited with status 7"},
      {"throw", []() -> std::string { throw std::runtime_error("no"); }, "the body threw"},
  };
  for (const Case& c : cases) {
    const auto text = run_in_child(c.body, {});
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error(), c.why) << c.name;
  }
}

TEST(RunInChild, TheAddressSpaceCapRefusesWhatIsBeyondIt) {
  if (!kAddressSpaceCapApplies) GTEST_SKIP() << "no address-space cap under the sanitizers";
  const auto allocate = [](std::size_t bytes) {
    return [bytes] {
      // Kept where the compiler cannot see it, so that the allocation is not left out.
      static char* volatile kept = nullptr;
      // The nothrow form turns a refusal into a null pointer; a thrown bad_alloc would end the
      // body before it could return "refused".
      const std::unique_ptr<char[]> block(new (std::nothrow) char[bytes]);
      kept = block.get();
      return std::string(kept != nullptr ? "allocated" : "refused");
    };
  };
  const ChildOptions capped = with_address_space_headroom(std::uint64_t{64} << 20);
  // With 64 MiB of headroom, 16 MiB fits and 256 MiB does not. The last, uncapped call shows that
  // 256 MiB is refused because of the cap, and that the cap did not outlive its child.
  EXPECT_EQ(run_in_child(allocate(std::size_t{16} << 20), capped), "allocated");
  EXPECT_EQ(run_in_child(allocate(std::size_t{256} << 20), capped), "refused");
  EXPECT_EQ(run_in_child(allocate(std::size_t{256} << 20), {}), "allocated");
}

}  // namespace
}  // namespace vistrel::testing
