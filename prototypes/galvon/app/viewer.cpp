/*
 * Builds the widget tree afresh from the `Viewer`, changing nothing in it. `view` stacks the main
 * area over the status bar, and both read the same state: the picture or a placeholder above, the
 * status text below, with the file name inside that text marked out as a byte range.
 */
#include <memory>
#include <string>
#include <utility>

#include "viewer.hpp"

namespace galvon {

namespace {

constexpr double kMainPadding = 8;
constexpr double kPlaceholderSize = 24;
constexpr double kStatusPadding = 6;
constexpr double kStatusSize = 13;
constexpr Color kStatusBackground{0.08f, 0.08f, 0.10f, 1.0f};
constexpr Color kStatusText{0.75f, 0.75f, 0.78f, 1.0f};

// A picture wins over the loading flag: while the next one loads the previous stays visible, and
// "Loading..." shows only before any picture has been read.
Element main_area(const Viewer& viewer) {
  Element content;
  if (viewer.current) {
    Image image;
    image.handle = viewer.current;
    image.width = Length::Fill;
    image.height = Length::Fill;
    image.fit = ContentFit::Contain;
    image.filter = FilterMethod::Linear;
    content.node = std::move(image);
  } else {
    Text placeholder;
    placeholder.content = viewer.state.loading ? "Loading..." : "No image";
    placeholder.size = kPlaceholderSize;
    content.node = std::move(placeholder);
  }
  Container area;
  area.content = std::make_shared<const Element>(std::move(content));
  area.width = Length::Fill;
  area.height = Length::Fill;
  area.padding = kMainPadding;
  area.align_x = Align::Center;
  area.align_y = Align::Center;
  return {std::move(area)};
}

// The bytes of the status that name the current file, when it names one (the loading and the position
// texts); nothing otherwise.
TextRun name_in_status(const vistrel::ViewerState& state) {
  // Also covers the empty list, where index 0 is not below size 0, so `paths` is never read out of
  // range.
  if (state.index >= state.paths.size()) return {};
  const auto& path = state.paths[state.index];
  const std::size_t length = vistrel::display_name(path).size();
  // The status is recognised by building the expected text again and comparing. The range relies
  // on the loading text ending with the name: a 7-byte name in an 18-byte status gives {11, 18}.
  // The position text must begin with it, giving {0, 7}. If either wording moves the name, these
  // offsets must follow.
  if (state.status == vistrel::loading_status(path))
    return {state.status.size() - length, state.status.size()};
  if (state.status == vistrel::progress_status(path, state.index, state.paths.size())) return {0, length};
  return {};
}

Element status_bar(const Viewer& viewer) {
  Text text;
  text.content = viewer.state.status;
  // The offsets count bytes of `state.status`, so they fit only while `content` is that same
  // string, unaltered.
  text.isolated = name_in_status(viewer.state);
  text.size = kStatusSize;
  text.wrapping = Wrapping::Word;
  Container bar;
  bar.content = std::make_shared<const Element>(Element{std::move(text)});
  bar.width = Length::Fill;
  bar.height = Length::Shrink;
  bar.padding = kStatusPadding;
  bar.align_x = Align::Center;
  bar.align_y = Align::Start;
  bar.background = kStatusBackground;
  bar.text_color = kStatusText;
  return {std::move(bar)};
}

}  // namespace

Viewer initial_viewer() {
  Viewer viewer;
  vistrel::set_status(viewer.state, std::string(kInitialStatus));
  return viewer;
}

std::string title(const Viewer& /*viewer*/) {
  return std::string(kWindowTitle);
}

Theme theme(const Viewer& /*viewer*/) {
  return {rgb8(32, 34, 37), {0.90f, 0.90f, 0.90f, 1.0f}};
}

Subscription subscription(const Viewer& /*viewer*/) {
  return Subscription::UncapturedEvents;
}

Element view(const Viewer& viewer) {
  Column column;
  column.children = {main_area(viewer), status_bar(viewer)};
  column.width = Length::Fill;
  column.height = Length::Fill;
  return {std::move(column)};
}

}  // namespace galvon
