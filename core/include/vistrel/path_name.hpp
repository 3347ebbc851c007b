#pragma once

#include <optional>
#include <string_view>

namespace vistrel {

// The last ordinary component of a path, found after dropping trailing "/" separators and "."
// components ("a/b/" and "a/b/." both end in "b"). Nothing when the path has no such component: it is
// empty, the root, ".", or ends in "..". The view points into `path`.
std::optional<std::string_view> last_component(std::string_view path);

}  // namespace vistrel
