#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace galvon::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the
// test. Mode 0755, so that a test body run as another user can reach it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "galvon-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::filesystem::filesystem_error("mkdtemp", {});
    path_ = pattern;
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to the file `name` inside the folder and gives its path.
  std::filesystem::path file(std::string_view name, std::string_view content = {}) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }

  std::filesystem::path folder(std::string_view name) const {
    auto p = path_ / name;
    std::filesystem::create_directory(p);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace galvon::testing
