/*
 * These tests write through a TempFolder, read the results back from disk, and check that the
 * folder vanishes at the end of its scope.
 */
#include "tests/support/temp_folder.hpp"
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vistrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, HoldsWhatIsWrittenAndIsGoneAfterwardsEvenWhenLockedUp) {
  fs::path kept;
  {
    const TempFolder tmp;
    kept = tmp.path();
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0755));
    // The explicit length keeps the NUL and the y after it.
    const fs::path file = tmp.file("a b.txt", std::string("x\0y", 3));
    std::string read(3, ' ');
    std::ifstream(file, std::ios::binary).read(read.data(), 3);
    EXPECT_EQ(read, std::string("x\0y", 3));
    EXPECT_EQ(fs::file_size(file), 3U);
    EXPECT_EQ(fs::file_size(tmp.file("a b.txt")), 0U);  // written again, empty
    const fs::path locked = tmp.folder("outer/locked");
    tmp.file("outer/locked/inner.png", "z");
    // The inner folder is locked first: once outer lacks execute permission, an ordinary user can
    // no longer reach locked by path.
    fs::permissions(locked, fs::perms::none);
    fs::permissions(tmp.path() / "outer", fs::perms::owner_read);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolder, EachIsFresh) {
  const TempFolder a;
  // Both objects are alive together, so their folders must differ.
  const TempFolder b;
  EXPECT_NE(a.path(), b.path());
  EXPECT_TRUE(fs::is_empty(a.path()));
}

}  // namespace
}  // namespace vistrel::testing
