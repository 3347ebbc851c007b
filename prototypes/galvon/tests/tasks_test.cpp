#include <string>

#include <gtest/gtest.h>

#include "tasks.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace galvon {
namespace {

using vistrel::testing::TempFolder;

Message run_read(const std::filesystem::path& path) {
  Task task = read_task(path);
  return task.job()->run();
}

std::string failure_text(const Message& m) {
  const auto* failed = std::get_if<LoadFailed>(&m);
  return failed ? failed->error : std::string("<not a failure>");
}

// Runs a read as the unprivileged user "nobody" (root reads every file) and gives its failure text.
std::string failure_text_as_nobody(const std::filesystem::path& path) {
  const auto text = vistrel::testing::run_in_child([&] { return failure_text(run_read(path)); },
                                                   vistrel::testing::kAsNobody);
  return text.value_or("<" + text.error() + ">");
}

TEST(ReadTask, YieldsTheWholeFileInAFreshHandle) {
  const TempFolder tmp;
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  const auto path = tmp.file("big.png", content);

  Message first = run_read(path);
  Message second = run_read(path);
  ASSERT_TRUE(std::holds_alternative<ImageLoaded>(first));
  ASSERT_TRUE(std::holds_alternative<ImageLoaded>(second));
  const auto& a = *std::get<ImageLoaded>(first).image;
  const auto& b = *std::get<ImageLoaded>(second).image;
  EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), content);
  EXPECT_EQ(b.id, a.id + 1);  // two reads of one file are two pictures

  // The task never looks at the bytes: text and nothing at all are still images to it.
  for (const std::string& odd : {std::string("plain text, not a picture"), std::string()}) {
    Message m = run_read(tmp.file("odd.png", odd));
    ASSERT_TRUE(std::holds_alternative<ImageLoaded>(m));
    const auto& bytes = std::get<ImageLoaded>(m).image->bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), odd);
  }
}

TEST(ReadTask, FailuresCarryTheSystemMessageAndNumber) {
  const TempFolder tmp;
  EXPECT_EQ(failure_text(run_read(tmp.path() / "gone.png")), "No such file or directory (os error 2)");
  EXPECT_EQ(failure_text(run_read(tmp.folder("dir.png"))), "Is a directory (os error 21)");
  // A regular file of size 0 whose reading fails is no empty picture file.
  std::filesystem::create_symlink("/proc/self/mem", tmp.path() / "mem.png");
  EXPECT_EQ(failure_text(run_read(tmp.path() / "mem.png")), "Input/output error (os error 5)");

  const auto locked = tmp.file("locked.png", "secret");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  EXPECT_EQ(failure_text_as_nobody(locked), "Permission denied (os error 13)");
  std::filesystem::permissions(locked,
                               std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  EXPECT_EQ(failure_text_as_nobody(locked), "<not a failure>");  // the same file, readable, reads
}

}  // namespace
}  // namespace galvon
