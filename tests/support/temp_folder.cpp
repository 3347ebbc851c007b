/*
 * The constructor makes a uniquely named folder and keeps its path, which file() and folder()
 * build on and the destructor clears away.
 */
#include "tests/support/temp_folder.hpp"
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace vistrel::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "vistrel-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw fs::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700, which would shut other users out.
  fs::permissions(path_, fs::perms(0755));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // The walk enters a folder only on the next increment, so access granted to it here comes in
  // time for listing its contents.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Changing permissions follows symlinks, so links are skipped to leave their targets alone.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

fs::path TempFolder::file(std::string_view name, std::string_view contents) const {
  fs::path p = path_ / name;
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

fs::path TempFolder::folder(std::string_view name) const {
  fs::path p = path_ / name;
  fs::create_directories(p);
  return p;
}

}  // namespace vistrel::testing
