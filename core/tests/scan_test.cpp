/*
 * Runs the folder scan against real files, folders, links, a FIFO and a socket made in a temporary
 * folder, and the extension check against plain strings. The scan tests build their entries first,
 * then scan and compare the names or paths found. Permission cases run the scan in an unprivileged
 * child process.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vistrel/scan.hpp>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace vistrel {
namespace {

namespace fs = std::filesystem;

using vistrel::testing::TempFolder;

std::vector<std::string> names_of(const ImageList& list) {
  std::vector<std::string> names;
  for (const auto& p : list)
    names.push_back(p.filename().string());
  return names;
}

// Runs the scan as an unprivileged user (root reads every folder) and gives the number of entries
// found, or -1 when the child gave no answer.
long scan_count_unprivileged(const fs::path& folder) {
  const auto count = vistrel::testing::run_in_child(
      [&] { return std::to_string(scan_image_folder(folder).size()); }, vistrel::testing::kAsNobody);
  return count ? std::stol(*count) : -1;
}

TEST(ScanImageFolder, FoldersThatCannotBeListedGiveTheEmptyList) {
  TempFolder tmp;
  EXPECT_TRUE(scan_image_folder(tmp.path() / "missing").empty());
  EXPECT_TRUE(scan_image_folder(tmp.file("plain.png")).empty());
  EXPECT_TRUE(scan_image_folder("").empty());

  const auto unreadable = tmp.folder("unreadable");
  tmp.file("unreadable/a.png");
  // Without a read bit the folder cannot be opened for listing, though its entries could still be
  // reached by name.
  fs::permissions(unreadable, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec);
  EXPECT_EQ(scan_count_unprivileged(unreadable), 0);

  // Listing works but no entry's status can be read: nothing counts.
  const auto unsearchable = tmp.folder("unsearchable");
  tmp.file("unsearchable/a.png");
  fs::permissions(unsearchable, fs::perms::owner_read | fs::perms::others_read);
  EXPECT_EQ(scan_count_unprivileged(unsearchable), 0);

  // The same folders opened up again are listed, so the cases above failed for the right reason.
  fs::permissions(unreadable, fs::perms::all);
  fs::permissions(unsearchable, fs::perms::all);
  EXPECT_EQ(scan_count_unprivileged(unreadable), 1);
  EXPECT_EQ(scan_count_unprivileged(unsearchable), 1);
}

TEST(ScanImageFolder, EmptyFoldersAndSubFoldersGiveNothing) {
  TempFolder tmp;
  EXPECT_TRUE(scan_image_folder(tmp.path()).empty());
  tmp.folder("sub");
  tmp.file("sub/inner.png");
  // A folder whose own name ends in an accepted extension is dropped by the regular-file check,
  // and its cover.jpg is not found because the scan does not descend.
  tmp.folder("album.png");
  tmp.file("album.png/cover.jpg");
  EXPECT_TRUE(scan_image_folder(tmp.path()).empty());
}

TEST(ScanImageFolder, ChoosesByExtensionAndObjectType) {
  TempFolder tmp;
  // Only the last dot counts, and it must not be the first byte: "..png" has its last dot at index
  // 1 and passes, while ".png" has it at 0 and is skipped.
  const std::vector<std::string> listed = {
      "photo.PNG",     "photo.Jpeg", "photo.JFIF",  "..png", ".hidden.jpg", "photo..png",
      "photo.bak.png", "a.gif",      "b.bmp",       "c.ico", "d.cur",       "e.webp",
      "f.avif",        "g.apng",     "\xFF\xFE.png"};  // invalid UTF-8 before the extension
  const std::vector<std::string> skipped = {
      "photo.tif",       "photo.jpe",    "photo.png ",        ".png",   "photo", "photo.",
      "archive.png.bak", "photo.p\xFFg", "photo.PNG\xC3\xA9", "x.jpeg2"};
  for (const auto& name : listed)
    tmp.file(name);
  for (const auto& name : skipped)
    tmp.file(name);
  tmp.folder("album.png");

  // The status query follows links, so link.jpg counts through its regular target although
  // target.dat itself is skipped for its extension. gone.jpg has no target to query, and
  // dirlink.png leads to a folder.
  const auto target = tmp.file("target.dat");
  fs::create_symlink(target, tmp.path() / "link.jpg");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "gone.jpg");
  fs::create_directory_symlink(tmp.path() / "album.png", tmp.path() / "dirlink.png");
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo.png").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (tmp.path() / "sock.png").string();
  // sun_path is a fixed array; the strict comparison leaves room for the terminating NUL copied
  // below.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding creates the socket's entry in the folder, and closing the descriptor does not remove
  // it, so the scan still meets sock.png.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  const ImageList list = scan_image_folder(tmp.path());
  std::vector<std::string> expected = listed;
  expected.emplace_back("link.jpg");
  std::ranges::sort(expected);  // std::string orders bytes as unsigned values
  EXPECT_EQ(names_of(list), expected);
  // A link is listed under its own path, inside the picked folder.
  EXPECT_NE(std::ranges::find(list, tmp.path() / "link.jpg"), list.end());
}

TEST(ScanImageFolder, SortsByteByByte) {
  TempFolder tmp;
  // The order follows byte values, not numbers or alphabets: "10" comes before "2", Z (5A) before
  // a (61), and after a leading "a" come - (2D), . (2E), _ (5F) and b (62). \xC3 sorts last
  // because bytes compare as unsigned.
  for (const char* name : {"a.png", "B.png", "2.png", "10.png", "a-1.png", "a_1.png", "ab.png", "a.png.jpg",
                           "\xC3\xA9.png", "Z.png", "\x7F.png"}) {
    tmp.file(name);
  }
  EXPECT_EQ(names_of(scan_image_folder(tmp.path())),
            (std::vector<std::string>{"10.png", "2.png", "B.png", "Z.png", "a-1.png", "a.png", "a.png.jpg",
                                      "a_1.png", "ab.png", "\x7F.png", "\xC3\xA9.png"}));
}

TEST(ScanImageFolder, JoinsTheFolderPathAsGiven) {
  TempFolder tmp;
  tmp.folder("pics");
  tmp.file("pics/a.png");
  const std::string base = tmp.path().string();
  EXPECT_EQ(scan_image_folder(base + "/pics"), ImageList{base + "/pics/a.png"});
  EXPECT_EQ(scan_image_folder(base + "/pics/"), ImageList{base + "/pics/a.png"});
  EXPECT_EQ(scan_image_folder(base + "/pics/./")[0].native(), base + "/pics/./a.png");

  // The working directory belongs to the whole process, so it is put back for later tests and
  // before the temporary folder is removed.
  const auto previous = fs::current_path();
  fs::current_path(tmp.path());
  EXPECT_EQ(scan_image_folder("pics")[0].native(), "pics/a.png");
  fs::current_path(previous);
}

TEST(IsImageExtension, UsesTheLastOrdinaryComponent) {
  struct Case {
    const char* path;
    bool image;
  };
  // "p.\xC3\x89PG" has a four-byte extension, so it passes the length check, but only A to Z are
  // folded and nothing matches.
  const Case cases[] = {
      {"a/photo.png", true},
      {"a/photo.png/", true},
      {"a/photo.png/.", true},
      {"photo.JPG", true},
      {"x.Apng", true},
      {"x.WEBP", true},
      {"photo.png/..", false},
      {"..", false},
      {"/", false},
      {"", false},
      {".", false},
      {".png", false},
      {"a/.png", false},
      {"photo.", false},
      {"photo.pngx", false},
      {"photo.pn", false},
      {"photo.ǸPG", false},
      {"p.\xC3\x89PG", false},
      {"..png", true},
      {"dir.png/file", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_image_extension(c.path), c.image) << '"' << c.path << '"';
}

}  // namespace
}  // namespace vistrel
