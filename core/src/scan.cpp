#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vistrel/path_name.hpp>
#include <vistrel/scan.hpp>

namespace vistrel {
namespace {

// Accepted extensions, already lower-cased. Only names of three or four bytes can match.
constexpr std::array<std::string_view, 11> kExtensions = {"png",  "jpg",  "gif",  "bmp",  "ico", "cur",
                                                          "jpeg", "webp", "avif", "apng", "jfif"};

bool has_image_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = name.substr(dot + 1);
  if (ext.size() != 3 && ext.size() != 4) return false;
  // ASCII-only lower-casing. Every accepted extension is ASCII, so an extension holding any other byte
  // (and with it every extension that is not valid UTF-8) can never match.
  std::array<char, 4> lower{};
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  const std::string_view folded(lower.data(), ext.size());
  return std::ranges::find(kExtensions, folded) != kExtensions.end();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool is_image_extension(const std::filesystem::path& path) {
  const auto name = last_component(path.native());
  return name && has_image_extension(*name);
}

ImageList scan_image_folder(const std::filesystem::path& folder) {
  ImageList list;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return list;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return list;
  }
  const std::string& prefix = folder.native();
  const bool needs_separator = !prefix.empty() && prefix.back() != '/';
  const int dir_fd = ::dirfd(dir.get());

  // A listing error ends readdir's sequence; the entries gathered so far are kept.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !has_image_extension(name)) continue;
    // The status query, following links, decides for every candidate; an entry whose status cannot be
    // read (a folder without search permission) is not listed.
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string full;
    full.reserve(prefix.size() + 1 + name.size());
    full.append(prefix);
    if (needs_separator) full.push_back('/');
    full.append(name);
    list.emplace_back(std::move(full));
  }

  // Every entry shares the folder's prefix, so comparing the whole strings byte by byte orders them by
  // name exactly as the component-wise path order does, without parsing components.
  std::ranges::sort(list, [](const auto& a, const auto& b) { return a.native() < b.native(); });
  return list;
}

}  // namespace vistrel
