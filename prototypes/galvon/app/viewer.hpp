#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <vistrel/viewer_state.hpp>

#include "element.hpp"
#include "image_handle.hpp"

namespace galvon {

// The program's whole state, owned by the runtime and touched only on the UI thread.
// Read requests are numbered from 1 in the order they start, and each result names the request it
// answers: a result older than one already applied is dropped, so that the picture never goes back to an
// older request's, however the reads overtake each other, and once they are all in, the picture and the
// status are those of the entry at index.
struct Viewer {
  vistrel::ViewerState state;
  SharedImage current;          // the image on screen; null until the first read succeeded, never cleared
  std::uint64_t requested = 0;  // the newest read request started: the one for the entry at index
  std::uint64_t applied = 0;    // the newest request whose result has been applied
  std::uint64_t shown = 0;      // the request that `current` answers
};

inline constexpr std::string_view kInitialStatus = "Press O to open a folder";
inline constexpr std::string_view kWindowTitle = "vistrel (Qt spike)";
inline constexpr std::string_view kDialogTitle = "Pick a folder of images";

// The state at start: empty list, index 0, kInitialStatus, not loading, no image.
Viewer initial_viewer();

// The window title; it never changes.
std::string title(const Viewer& viewer);

// The colours the runtime paints with where the tree sets none.
struct Theme {
  Color background;
  Color text;
  friend bool operator==(Theme, Theme) = default;
};

// The dark theme: window background rgb(32, 34, 37), text 0.90 grey.
Theme theme(const Viewer& viewer);

// What the program listens to. There is one kind: every input and window event that no widget captured,
// delivered as a WindowEvent. The runtime keeps one listener while the value stays the same.
enum class Subscription { UncapturedEvents };

Subscription subscription(const Viewer& viewer);

// The widget tree for the current state: a column of the main area (the image fitted inside padding 8,
// or a placeholder text) and the status bar.
Element view(const Viewer& viewer);

}  // namespace galvon
