/*
 * Builds the element tree from a viewer's state and checks its structure, sizes, colours and texts
 * without opening a window. Most tests set fields of the viewer directly, call view and unpack the
 * returned tree through its variants: a column whose first child is the main area and whose second
 * is the status bar. The helpers return references into that tree, so it has to outlive them. The
 * last test checks that the subscription stays equal when the status and loading flag change.
 */
#include <string>

#include <gtest/gtest.h>

#include "viewer.hpp"

namespace galvon {
namespace {

// If the element holds another alternative, std::get throws and the running test fails, so each
// use also checks the node's kind.
const Container& as_container(const Element& e) {
  return std::get<Container>(e.node);
}

TEST(View, BuildsTheColumnOfMainAreaAndStatusBar) {
  const Viewer viewer = initial_viewer();
  const Element tree = view(viewer);

  const auto& column = std::get<Column>(tree.node);
  EXPECT_EQ(column.width, Length::Fill);
  EXPECT_EQ(column.height, Length::Fill);
  EXPECT_EQ(column.spacing, 0);
  EXPECT_EQ(column.padding, 0);
  // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
  // vector.
  ASSERT_EQ(column.children.size(), 2u);

  const auto& main = as_container(column.children[0]);
  EXPECT_EQ(main.width, Length::Fill);
  EXPECT_EQ(main.height, Length::Fill);
  EXPECT_EQ(main.padding, 8);
  EXPECT_EQ(main.align_x, Align::Center);
  EXPECT_EQ(main.align_y, Align::Center);
  EXPECT_FALSE(main.background);
  const auto& placeholder = std::get<Text>(main.content->node);
  EXPECT_EQ(placeholder.content, "No image");
  EXPECT_EQ(placeholder.size, 24);
  EXPECT_FALSE(placeholder.color);  // the theme's text colour

  const auto& bar = as_container(column.children[1]);
  EXPECT_EQ(bar.width, Length::Fill);
  EXPECT_EQ(bar.height, Length::Shrink);
  EXPECT_EQ(bar.padding, 6);
  EXPECT_EQ(bar.align_x, Align::Center);
  EXPECT_EQ(bar.background, (Color{0.08f, 0.08f, 0.10f, 1}));
  EXPECT_EQ(bar.text_color, (Color{0.75f, 0.75f, 0.78f, 1}));
  const auto& status = std::get<Text>(bar.content->node);
  EXPECT_EQ(status.content, "Press O to open a folder");
  EXPECT_EQ(status.size, 13);
  // 13 x 1.3 = 16.9; the product is rounded, so it is compared within a few units in the last
  // place.
  EXPECT_DOUBLE_EQ(status.line_height * status.size, 16.9);
  EXPECT_EQ(status.wrapping, Wrapping::Word);
}

// The reference points into the tree passed in; a caller that keeps it needs a named tree, not a
// temporary.
const Text& status_text(const Element& tree) {
  const auto& bar = as_container(std::get<Column>(tree.node).children[1]);
  return std::get<Text>(bar.content->node);
}

TEST(View, TheStatusMarksTheFileNameItHolds) {
  const std::string rlo_name = "\u202Egnp.txt.png";  // begins with RIGHT-TO-LEFT OVERRIDE
  Viewer viewer = initial_viewer();
  viewer.state.paths = {"/p/a.png", "/p/" + rlo_name, "/p/b\xE9.png"};
  struct Case {
    std::uint64_t index;
    std::string status;
    TextRun isolated;
  };
  // Ranges are byte offsets into the status with an exclusive end. The override character takes 3
  // bytes in UTF-8, so rlo_name has 14 and its range after "Loading " is 8 to 22. An empty range
  // means no name was found, as with index 5, which lies past the three paths.
  const Case cases[] = {
      {1, rlo_name + "  (2/3)", {0, rlo_name.size()}},
      {1, "Loading " + rlo_name, {8, 8 + rlo_name.size()}},
      {2, "b\uFFFD.png  (3/3)", {0, 8}},  // the name as shown, with its replacement character
      {0, "Loading a.png", {8, 13}},
      {1, "a.png  (1/3)", {}},  // a name, but not the current entry's: nothing is taken for it
      {1, "Error: No such file or directory (os error 2)", {}},
      {1, "Opening dialog...", {}},
      {5, "No images in that folder", {}},
  };
  for (const Case& c : cases) {
    viewer.state.index = c.index;
    viewer.state.status = c.status;
    const Element tree = view(viewer);
    const Text& text = status_text(tree);
    EXPECT_EQ(text.content, c.status);  // the text itself stays as it is
    EXPECT_EQ(text.isolated, c.isolated) << c.status;
  }
}

TEST(View, MainAreaShowsTheImageOrThePlaceholderForTheLoadingFlag) {
  Viewer viewer = initial_viewer();
  viewer.state.loading = true;
  EXPECT_EQ(
      std::get<Text>(as_container(std::get<Column>(view(viewer).node).children[0]).content->node).content,
      "Loading...");

  // Once an image has arrived it stays while later loads run.
  viewer.current = make_image_handle({1, 2, 3});
  const Element tree = view(viewer);
  const auto& image = std::get<Image>(as_container(std::get<Column>(tree.node).children[0]).content->node);
  EXPECT_EQ(image.handle, viewer.current);  // shared, not copied
  EXPECT_EQ(image.width, Length::Fill);
  EXPECT_EQ(image.height, Length::Fill);
  EXPECT_EQ(image.fit, ContentFit::Contain);
  EXPECT_EQ(image.filter, FilterMethod::Linear);
  EXPECT_EQ(image.opacity, 1);
}

TEST(View, TreesCompareByContentAndImageIdentity) {
  Viewer viewer = initial_viewer();
  // Content sits behind a pointer, so equality has to compare what it points to for two separately
  // built trees to match.
  EXPECT_EQ(view(viewer), view(viewer));
  const Element before = view(viewer);
  viewer.state.status = "Opening dialog...";
  EXPECT_FALSE(view(viewer) == before);

  viewer.current = make_image_handle({1});
  const Element with_first = view(viewer);
  viewer.current = make_image_handle({1});  // same bytes, another read
  EXPECT_FALSE(view(viewer) == with_first);
}

TEST(Settings, TitleThemeAndSubscriptionNeverChange) {
  Viewer viewer = initial_viewer();
  EXPECT_EQ(title(viewer), "vistrel (Qt spike)");
  EXPECT_EQ(theme(viewer).background, rgb8(32, 34, 37));
  EXPECT_EQ(theme(viewer).text, (Color{0.9f, 0.9f, 0.9f, 1}));
  const Subscription at_start = subscription(viewer);
  viewer.state.status = "changed";
  viewer.state.loading = true;
  EXPECT_EQ(subscription(viewer), at_start);
}

}  // namespace
}  // namespace galvon
