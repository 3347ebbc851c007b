#pragma once

#include <string>
#include <vector>

#include <imgui.h>

namespace orlisk {

// One item as the frame laid it out, in window pixels.
struct LoggedItem {
  enum class Kind { Button, Label, Image, Separator };
  Kind kind = Kind::Label;
  std::string text;  // a button's or label's text
  bool enabled = true;
  ImVec2 min;
  ImVec2 max;
};

// What a frame laid out, item by item in drawing order, for whoever wants to look (tests do).
struct LayoutLog {
  std::vector<LoggedItem> items;
};

}  // namespace orlisk
