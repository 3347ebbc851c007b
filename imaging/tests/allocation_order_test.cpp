#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "decoder.hpp"
#include "tests/support/child_process.hpp"

namespace vistrel::imaging {
namespace {

using testing::ByteBuilder;

// Decodes `file` in a child whose address space may grow by only 64 MiB beyond what it holds, and gives
// the failure text (or "decoded"). A decoder that allocated the claimed picture before looking for its
// data would fail that allocation and report the memory limit instead of the missing data.
std::string decode_with_little_memory(const std::vector<std::uint8_t>& file) {
  const auto text = vistrel::testing::run_in_child(
      [&] {
        const auto image = decode(file);
        return image ? std::string("decoded") : to_string(image.error());
      },
      vistrel::testing::with_address_space_headroom(64U << 20));
  return text.value_or(text.error());
}

TEST(AllocationOrder, AClaimedPictureWithoutItsDataIsRefusedBeforeItsBufferExists) {
  // Without the cap the claimed buffer would be had, and the text would be the same for the wrong reason.
  if (!vistrel::testing::kAddressSpaceCapApplies) GTEST_SKIP() << "no address-space cap under the sanitizers";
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
