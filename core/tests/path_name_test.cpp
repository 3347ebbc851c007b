/*
 * Runs last_component over a table that pairs each path with its expected name, or with nullopt
 * where no ordinary name is left.
 */
#include <gtest/gtest.h>

#include <vistrel/path_name.hpp>

namespace vistrel {
namespace {

TEST(LastComponent, DropsTrailingSeparatorsAndDotComponents) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> name;
  };
  // "a/b/./" loses its slash, its dot and the next slash before "b" remains; "..." counts as a
  // name, but ".." gives none.
  const Case cases[] = {
      {"a/b", "b"},
      {"a/b/", "b"},
      {"a/b/.", "b"},
      {"a/b/./", "b"},
      {"a/b/././/", "b"},
      {"a//b", "b"},
      {"photo.png", "photo.png"},
      {"/x.jpg", "x.jpg"},
      {"...", "..."},
      {"a/.hidden", ".hidden"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"/.", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"a/../", std::nullopt},
      {"a/.././", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_component(c.path), c.name) << '"' << c.path << '"';
}

}  // namespace
}  // namespace vistrel
