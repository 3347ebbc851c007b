#pragma once

#include <filesystem>
#include <string_view>

namespace vistrel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the object
// goes. Mode 0755, so that a body run as another user (run_in_child with as_nobody) can reach it.
// Construction throws std::filesystem::filesystem_error when no folder can be made.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Permission cases leave folders that cannot be listed or entered: they are opened up first, so that
  // everything is removed.
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

  // Writes `contents` to the file `name` inside the folder (replacing it) and gives its path.
  std::filesystem::path file(std::string_view name, std::string_view contents = {}) const;

  // Makes the folder `name` inside the folder, with any missing parents, and gives its path.
  std::filesystem::path folder(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vistrel::testing
