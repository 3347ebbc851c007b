#include <gtest/gtest.h>

#include <vistrel/utf8.hpp>

namespace vistrel {
namespace {

using namespace std::string_view_literals;
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += kFffd;
  return s;
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                                    // two-byte sequence kept
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},  // three and four bytes kept
      {"caf\xE9 x", "caf" + repeat_fffd(1) + " x"},                      // Latin-1 byte
      {"a\xE2\x82"
       "b",
       "a" + repeat_fffd(1) + "b"},      // truncated three-byte sequence
      {"\xE2\x82", repeat_fffd(1)},      // truncated at the end
      {"\xC0\xAF", repeat_fffd(2)},      // overlong two-byte lead
      {"\xE0\x80\xAF", repeat_fffd(3)},  // overlong three-byte form
      {"\xED\xA0\x80", repeat_fffd(3)},  // surrogate U+D800
      {"\x80", repeat_fffd(1)},          // lone continuation byte
      {"\x80\x80", repeat_fffd(2)},
      {"\xF4\x90\x80\x80", repeat_fffd(4)},  // above U+10FFFF
      {"\xF5", repeat_fffd(1)},
      {"\xF0\x9F\x98", repeat_fffd(1)},  // truncated four-byte sequence
      {"\xF0\x9F\x98"
       "A",
       repeat_fffd(1) + "A"},
      {"\xFF\xFE", repeat_fffd(2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.expected.find(kFffd) == std::string::npos);
  }
}

}  // namespace
}  // namespace vistrel
