#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <span>
#include <string>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vistrel/os_error.hpp>
#include <vistrel/read_whole_file.hpp>

namespace vistrel {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, traversable by everyone (so that an
// unprivileged child can reach it), removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vistrel-read-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  fs::path file(const std::string& name, std::string_view contents) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What a read gave, as a child process can hand it over in its exit status.
constexpr int kReadSucceeded = 0;
constexpr int kChildFailed = 255;

struct Isolation {
  bool as_nobody = false;  // drop to the unprivileged user when running as root (root reads every file)
};

// Reads `path` in a child process and gives the error number of the failed read, kReadSucceeded, or
// kChildFailed. The child is killed after a few seconds, so a read that blocks fails the test instead of
// hanging it, and (outside the sanitizers, whose shadow memory needs the address space) its address
// space is capped, so a read that does not stop fails for want of memory instead of exhausting the
// machine.
int read_in_child(const fs::path& path, Isolation isolation = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit cap{.rlim_cur = rlim_t{1} << 30, .rlim_max = rlim_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(kChildFailed);
#endif
    if (isolation.as_nobody && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(kChildFailed);
    const auto bytes = read_whole_file(path);
    ::_exit(bytes ? kReadSucceeded : std::min(bytes.error().value(), kChildFailed - 1));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return kChildFailed;
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the read of " << path << " was ended by signal " << WTERMSIG(status)
                  << (WTERMSIG(status) == SIGALRM ? " (it blocked)" : "");
    return kChildFailed;
  }
  return WEXITSTATUS(status);
}

TEST(ReadWholeFile, GivesEveryByteOfTheFile) {
  const TempFolder tmp;
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  for (const std::string& expected : {content, std::string()}) {
    const auto bytes = read_whole_file(tmp.file("a.png", expected));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
  }
}

// A viewer reads each file into the block of the one before: the block stays while it holds the file,
// and whatever it held before never shows through.
TEST(ReadWholeFile, IntoTheBlockOfTheLastReadWhileItHoldsTheFile) {
  const TempFolder tmp;
  const std::string large(200'000, 'a');
  const std::string small(1'000, 'b');
  const std::string larger(400'000, 'c');
  FileBytes bytes;
  ASSERT_TRUE(read_whole_file(tmp.file("large.png", large), bytes));
  const std::uint8_t* block = bytes.data();
  EXPECT_GE(bytes.capacity(), large.size());

  struct Case {
    std::string name;
    const std::string& content;
    bool same_block;
  };
  const Case cases[] = {
      {"small.png", small, true}, {"empty.png", std::string(), true}, {"larger.png", larger, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(read_whole_file(tmp.file(c.name, c.content), bytes)) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content) << c.name;
    EXPECT_EQ(bytes.data() == block, c.same_block) << c.name;
  }
  // A block taken for reading into again has room for a slightly larger next file; a one-off read's
  // block holds the file and no more.
  EXPECT_GT(bytes.capacity(), larger.size());
  const auto once = read_whole_file(tmp.path() / "larger.png");
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(once->capacity(), larger.size());
  // A failed read leaves nothing to mistake for the file, and the block for the next read.
  block = bytes.data();
  EXPECT_EQ(read_whole_file(tmp.path() / "gone.png", bytes).error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(read_whole_file(tmp.path() / "small.png", bytes));
  EXPECT_EQ(bytes.data(), block);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), small);
}

// A source of its own that counts what it hands out and takes back, each block with 64 bytes to spare.
struct CountingSource {
  static inline int taken = 0;
  static inline int given = 0;
  static inline std::size_t given_capacity = 0;

  static BlockSource source() {
    return {[](std::size_t size, std::size_t& capacity) noexcept -> std::uint8_t* {
              ++taken;
              capacity = size + 64;
              return new (std::nothrow) std::uint8_t[capacity];
            },
            [](std::uint8_t* block, std::size_t capacity) noexcept {
              ++given;
              given_capacity = capacity;
              delete[] block;
            }};
  }
};

// A program that keeps large blocks hands FileBytes its own source; each block goes back where it came
// from, with the capacity it came with, also when the source has changed since.
TEST(ReadWholeFile, BlocksComeFromTheSourceGivenAndGoBackToIt) {
  const TempFolder tmp;
  const std::string content(5'000, 'x');
  const fs::path path = tmp.file("a.png", content);
  auto from_heap = read_whole_file(path);
  ASSERT_TRUE(from_heap.has_value());

  take_file_blocks_from(CountingSource::source());
  {
    const auto read = read_whole_file(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string(read->begin(), read->end()), content);
    EXPECT_EQ(read->capacity(), content.size() + 64);
    EXPECT_EQ(CountingSource::taken, 1);
    const FileBytes copy(std::span<const std::uint8_t>(read->data(), read->size()));
    EXPECT_EQ(CountingSource::taken, 2);
    from_heap = {};  // the heap's block goes back to the heap
    EXPECT_EQ(CountingSource::given, 0);
  }
  EXPECT_EQ(CountingSource::given, 2);
  EXPECT_EQ(CountingSource::given_capacity, content.size() + 64);

  // A block that cannot be had is a failed read that keeps the block there was.
  FileBytes bytes;
  ASSERT_TRUE(read_whole_file(path, bytes));
  take_file_blocks_from({[](std::size_t, std::size_t& capacity) noexcept -> std::uint8_t* {
                           capacity = 0;
                           return nullptr;
                         },
                         CountingSource::source().give});
  const std::string larger(100'000, 'y');  // beyond the room the block has for the next file
  EXPECT_EQ(read_whole_file(tmp.file("b.png", larger), bytes).error(), std::errc::not_enough_memory);
  EXPECT_TRUE(bytes.empty());
  EXPECT_GE(bytes.capacity(), content.size());
  take_file_blocks_from(heap_blocks());
}

TEST(ReadWholeFile, FailuresAreTheSystemsErrors) {
  const TempFolder tmp;
  fs::create_directory(tmp.path() / "folder.png");
  EXPECT_EQ(read_whole_file(tmp.path() / "gone.png").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_whole_file(tmp.path() / "folder.png").error(), std::errc::is_a_directory);

  const fs::path locked = tmp.file("locked.png", "secret");
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(read_in_child(locked, {.as_nobody = true}), EACCES);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::others_read);
  EXPECT_EQ(read_in_child(locked, {.as_nobody = true}), kReadSucceeded);
}

// Files a listed name can be swapped for after the scan: none may block the reader, and none may be
// read beyond what a picture could need.
TEST(ReadWholeFile, RefusesWhatIsNoPictureFileWithoutBlockingOrReadingOn) {
  const TempFolder tmp;
  const fs::path fifo = tmp.path() / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path zero = tmp.path() / "zero.png";
  fs::create_symlink("/dev/zero", zero);
  const fs::path sparse = tmp.file("big.png", "");
  fs::resize_file(sparse, kMaxImageFileBytes + 1);
  const fs::path at_cap = tmp.file("at_cap.png", "");
  fs::resize_file(at_cap, kMaxImageFileBytes);

  EXPECT_EQ(read_in_child(fifo), EOPNOTSUPP);
  EXPECT_EQ(read_in_child(zero), EOPNOTSUPP);
  EXPECT_EQ(read_in_child(sparse), EFBIG);
  // The cap itself is allowed: the child's capped address space cannot hold it, so it fails for want
  // of memory rather than for its size (under the sanitizers it is read in full).
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(read_in_child(at_cap), ENOMEM);
#endif
}

TEST(ReadWholeFile, ReadsNoFurtherThanTheSizeTheOpenedFileHad) {
  // The kernel's files report a size of 0 and still give bytes when read.
  const auto bytes = read_whole_file("/proc/self/status");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_TRUE(bytes->empty());
}

TEST(ReadWholeFile, AFileOfSizeZeroWhoseReadFailsIsAFailedRead) {
  // A regular file of size 0 whose reading fails (the memory of address 0): not an empty file.
  const TempFolder tmp;
  const fs::path mem = tmp.path() / "mem.png";
  fs::create_symlink("/proc/self/mem", mem);
  const auto bytes = read_whole_file(mem);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(os_error_text(bytes.error()), "Input/output error (os error 5)");
}

TEST(OsErrorText, IsTheSystemsMessageAndTheNumber) {
  struct Case {
    int error;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EIO, "Input/output error (os error 5)"},
      {EFBIG, "File too large (os error 27)"},
      {EOPNOTSUPP, "Operation not supported (os error 95)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os_error_text(std::error_code(c.error, std::system_category())), c.text);
}

}  // namespace
}  // namespace vistrel
