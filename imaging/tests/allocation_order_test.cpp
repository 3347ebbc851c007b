#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "byte_builder.hpp"
#include "decoder.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;

// The address space the process holds now, from /proc/self/statm (its first field, in pages).
std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Decodes `file` in a child whose address space may grow by only 64 MiB beyond what it holds, and gives
// the failure text (or "decoded"). A decoder that allocated the claimed picture before looking for its
// data would fail that allocation and report the memory limit instead of the missing data.
std::string decode_with_little_memory(const std::vector<std::uint8_t>& file) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const rlimit limit{address_space_in_use() + (64U << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(1);
    const auto image = decode(file);
    const std::string text = image ? "decoded" : to_string(image.error());
    const auto written = ::write(fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

TEST(AllocationOrder, AClaimedPictureWithoutItsDataIsRefusedBeforeItsBufferExists) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  // Each claims a picture of 190 to 260 MB, inside the budget, and carries no pixel data.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"BMP", testing::bmp_file({.width = 8000, .height = 8000, .bits = 24})},
      {"ICO",
       [] {
         const auto entry = testing::dib({.width = 8000, .height = 16000, .bits = 24});
         return ByteBuilder{}
             .le16(0)
             .le16(1)
             .le16(1)
             .u8({0, 0, 0, 0})
             .le16(1)
             .le16(24)
             .le32(static_cast<std::uint32_t>(entry.size()))
             .le32(22)
             .append(entry)
             .data;
       }()},
      {"binary PNM", ByteBuilder{}.text("P6 8000 8000 255\n").data},
      {"ASCII PNM", ByteBuilder{}.text("P3 8000 8000 255\n1 2 3\n").data},
      {"farbfeld", ByteBuilder{}.text("farbfeld").be32(5000).be32(5000).data},
      {"DDS",
       [] {
         ByteBuilder b;
         b.text("DDS ").le32(124).le32(0x1007).le32(8192).le32(8192).zeros(56);
         return b.le32(32).le32(4).text("DXT5").zeros(40).data;
       }()},
      {"Radiance HDR", ByteBuilder{}.text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4000 +X 4000\n").data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_with_little_memory(c.file), "unexpected end of data");
  }
}

}  // namespace
}  // namespace vistrel::imaging
