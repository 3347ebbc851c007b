/*
 * Checks the text handling around the folder picker by calling each step directly, with no portal
 * or dialog program involved. The steps cover the way out, request path and token, and the way
 * back, where a portal's URIs or a program's output become a folder or nullopt.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vistrel/picker/dialog_answer.hpp>
#include <vistrel/picker/portal_answer.hpp>
#include <vistrel/picker/portal_request.hpp>

namespace vistrel::picker {
namespace {

using std::filesystem::path;

// A D-Bus object path element may hold only letters, digits and underscores, so a unique bus name
// such as ":1.42" has to be rewritten before it can be part of one.
TEST(RequestPath, DropsTheColonAndTurnsDotsIntoUnderscores) {
  EXPECT_EQ(request_path(":1.42", "vistrel_abc"), "/org/freedesktop/portal/desktop/request/1_42/vistrel_abc");
  EXPECT_EQ(request_path(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

TEST(HandleToken, IsAValidPathElementAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // A failed token becomes the empty string, which the validity check refuses, so the failure
    // shows here.
    const std::string token = make_handle_token().value_or("");
    EXPECT_TRUE(is_valid_handle_token(token)) << token;
    EXPECT_GE(token.size(), 16U);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200U);
  EXPECT_FALSE(is_valid_handle_token(""));
  EXPECT_FALSE(is_valid_handle_token("a-b"));
  EXPECT_FALSE(is_valid_handle_token("a.b"));
}

TEST(HandleToken, UsesTheWholeAlphabet) {
  // A biased or truncated mapping from random bytes shows as symbols that never come up.
  std::set<char> symbols;
  // The first eight characters are left out of the count. With tokens of at least 16 characters,
  // 400 of them give 3200 or more draws, enough that an even choice among 62 symbols practically
  // never misses one.
  for (int i = 0; i < 400; ++i)
    for (const char c : make_handle_token().value_or("").substr(8))
      symbols.insert(c);
  EXPECT_EQ(symbols.size(), 62U);
}

struct UriCase {
  const char* uri;
  std::optional<std::string> folder;
};

TEST(DecodeFileUri, AcceptsOnlyLocalAbsoluteFileUris) {
  // Escapes decode to raw bytes, so "caf%E9" is accepted although the result is not UTF-8. A query
  // or fragment is cut off, while a cut-short escape or an encoded NUL refuses the whole URI.
  const std::vector<UriCase> cases = {
      {"file:///home/u/plain", "/home/u/plain"},
      {"file:///home/u/a%20b%25c%20%C3%BC%E2%82%AC", "/home/u/a b%c \xC3\xBC\xE2\x82\xAC"},
      {"file:///home/u/caf%E9%20x", "/home/u/caf\xE9 x"},
      {"file:///home/u/%e9%Ab", "/home/u/\xE9\xAB"},
      {"file://localhost/srv/pics", "/srv/pics"},
      {"file://LocalHost/srv/pics", "/srv/pics"},
      {"FILE:///srv/pics", "/srv/pics"},
      {"file:/srv/pics", "/srv/pics"},
      {"file:///", "/"},
      {"file:///srv/pics/", "/srv/pics/"},
      {"file:///srv/pics?x=1#top", "/srv/pics"},
      {"file://server/srv/pics", std::nullopt},
      {"file://user@localhost/srv", std::nullopt},
      {"file://localhost:80/srv", std::nullopt},
      {"file://", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:relative/path", std::nullopt},
      {"file:", std::nullopt},
      {"http://localhost/srv/pics", std::nullopt},
      {"sftp:///srv", std::nullopt},
      {"/srv/pics", std::nullopt},
      {"", std::nullopt},
      {"file:///srv/50%", std::nullopt},
      {"file:///srv/50%2", std::nullopt},
      {"file:///srv/50%zz", std::nullopt},
      {"file:///srv/a%00b", std::nullopt},
  };
  for (const UriCase& c : cases) {
    const std::optional<path> got = decode_file_uri(c.uri);
    if (c.folder)
      EXPECT_EQ(got, path(*c.folder)) << c.uri;
    else
      EXPECT_EQ(got, std::nullopt) << c.uri;
  }
}

TEST(PortalAnswer, TakesTheFirstUriOfASuccessOnly) {
  const std::vector<std::string> local = {"file:///a", "file:///b"};
  // A remote first URI gives nothing even though a local one follows: later entries are not tried.
  const std::vector<std::string> remote_first = {"file://far/a", "file:///b"};
  EXPECT_EQ(portal_answer(0, local), path("/a"));
  EXPECT_EQ(portal_answer(0, remote_first), std::nullopt);
  EXPECT_EQ(portal_answer(0, {}), std::nullopt);
  EXPECT_EQ(portal_answer(1, local), std::nullopt);
  EXPECT_EQ(portal_answer(2, local), std::nullopt);
  EXPECT_EQ(portal_answer(3, local), std::nullopt);
}

struct DialogCase {
  std::optional<int> exit_code;
  std::string output;
  std::optional<std::string> folder;
};

TEST(DialogProgramAnswer, TrimsAndChecksTheOutput) {
  // The output decides, not the exit code: a path printed with exit code 1 still counts. White
  // space goes from the ends only, so a newline inside a name stays. The explicit length 12 keeps
  // the bytes after the embedded NUL, where the string would otherwise end.
  const std::vector<DialogCase> cases = {
      {0, "/home/u/pics\n", "/home/u/pics"},
      {0, " \t/home/u/pics \r\n", "/home/u/pics"},
      {0, "/home/u/a b/\n", "/home/u/a b/"},
      {0, "/home/u/\xC3\xBC\xE2\x82\xAC\n", "/home/u/\xC3\xBC\xE2\x82\xAC"},
      {0, "/home/u/x\xC2\xA0\xE3\x80\x80\n", "/home/u/x"},    // U+00A0, U+3000
      {0, "\xE2\x80\xA8/home/u/x\xE2\x80\xA9", "/home/u/x"},  // U+2028, U+2029
      {0, "/home/u/line\nbreak\n", "/home/u/line\nbreak"},
      {0, "/home/u/\xE2\x82\xAC", "/home/u/\xE2\x82\xAC"},  // ends in a multi-byte letter
      {1, "/home/u/pics\n", "/home/u/pics"},
      {std::nullopt, "/home/u/pics\n", "/home/u/pics"},
      {1, "", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {0, "", std::nullopt},
      {0, " \n\t", std::nullopt},
      {0, "/home/u/caf\xE9\n", std::nullopt},
      {0, "(null)\n", std::nullopt},
      {0, "pics\n", std::nullopt},
      {0, std::string("/home/u/a\0b\n", 12), std::nullopt},
  };
  for (const DialogCase& c : cases) {
    const std::optional<path> got = dialog_program_answer(c.exit_code, c.output);
    if (c.folder)
      EXPECT_EQ(got, path(*c.folder)) << c.output;
    else
      EXPECT_EQ(got, std::nullopt) << c.output;
  }
}

}  // namespace
}  // namespace vistrel::picker
