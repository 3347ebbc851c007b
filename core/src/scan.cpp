#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return {};
  }
  const std::string& prefix = folder.native();
  const bool needs_separator = !prefix.empty() && prefix.back() != '/';
  const int dir_fd = ::dirfd(dir.get());

  std::vector<std::string> names;
  // A listing error ends readdir's sequence; the entries gathered so far are kept.
  // readdir is safe here: the stream belongs to this call alone.
  while (const dirent* entry = ::readdir(dir.get())) {  // NOLINT(concurrency-mt-unsafe)
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !has_image_extension(name)) continue;
    // The status query, following links, decides for every candidate; an entry whose status cannot be
    // read (a folder without search permission) is not listed.
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }

  // Entries of one folder differ only in their names, so ordering the names byte by byte is the
  // component-wise path order. Sorting the bare names keeps the sort on short strings; each path is then
  // formed once, in its final place.
  std::ranges::sort(names);
  ImageList list;
  list.reserve(names.size());
  std::string full;
  for (const auto& name : names) {
    full.assign(prefix);
    if (needs_separator) full.push_back('/');
    full.append(name);
    list.emplace_back(full);
  }
  return list;
}

}  // namespace vistrel
