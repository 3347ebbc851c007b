#include <vistrel/path_name.hpp>

namespace vistrel {

std::optional<std::string_view> last_component(std::string_view path) {
  // Drop trailing separators and "." components until an ordinary name or nothing is left.
  for (;;) {
    while (!path.empty() && path.back() == '/')
      path.remove_suffix(1);
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  if (path.empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  return name;
}

}  // namespace vistrel
