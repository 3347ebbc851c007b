#include "app/frame.hpp"
#include <algorithm>
#include <cmath>
#include <string>

#include "app/dialog.hpp"
#include "app/fit.hpp"
#include "app/load.hpp"
#include "shell/premultiplied_image.hpp"

namespace orlisk {
namespace {

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;

ImU32 rgb(int r, int g, int b) {
  return IM_COL32(r, g, b, 255);
}

void note(LayoutLog* log, LoggedItem::Kind kind, std::string text = {}, bool enabled = true) {
  if (log == nullptr) return;
  log->items.push_back({kind, std::move(text), enabled, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

void step(Viewer& v, FrameContext& context, std::int32_t d) {
  if (vistrel::step_index(v.state, d)) load_current(v, context);
}

// A borderless, square-cornered window across the whole width at `y` pixels, exactly `height` pixels
// high, with no padding, so that the items inside sit where the layout puts them.
void begin_panel(const char* name, float y, float height, ImGuiWindowFlags flags) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + y));
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
  ImGui::Begin(name, nullptr, flags);
  ImGui::PopStyleVar(4);
}

// A dividing line in the separator colour, filling the rectangle from `min` to `max` (one unit thick).
// Filled rather than stroked: a stroked line has soft edges, which smear it over two rows of pixels
// wherever it does not sit exactly on a pixel's centre, and wherever the window system scales the drawing.
void thin_line(ImVec2 min, ImVec2 max) {
  ImGui::GetWindowDrawList()->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_Separator));
}

// A bar of exactly `height` points across the window at `y` pixels, with a thin line on the edge that
// faces the central area. Items go left to right from 8 points in, each centred vertically.
struct Bar {
  float height = 0;  // pixels
  float spacing = 0;
  float next_x = 0;  // where the next item starts, in window pixels
};

Bar begin_bar(const char* name, float y, float height, bool line_at_bottom, float scale) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(kBarColour[0], kBarColour[1], kBarColour[2]));
  begin_panel(name, y, height, kPanelFlags);
  ImGui::PopStyleColor();
  const ImVec2 pos = ImGui::GetWindowPos();
  // The bar's last or first row.
  const float line_y = line_at_bottom ? std::floor(pos.y + height) - 1 : std::floor(pos.y);
  thin_line(ImVec2(pos.x, line_y), ImVec2(pos.x + viewport->Size.x, line_y + 1));
  return Bar{height, ImGui::GetStyle().ItemSpacing.x, kBarLeadingSpace * scale};
}

// Places the cursor for the next item of `item_height` pixels. Each item starts a line of its own at an
// explicit position: on a shared line the toolkit would shift labels down to the buttons' text baseline.
void next_item(const Bar& bar, float item_height) {
  ImGui::SetCursorPos(ImVec2(bar.next_x, std::floor((bar.height - item_height) / 2)));
}

void item_done(Bar& bar) {
  bar.next_x = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + bar.spacing;
}

bool bar_button(Bar& bar, const char* text, bool enabled, LayoutLog* log) {
  next_item(bar, ImGui::GetFrameHeight());
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(text);
  ImGui::EndDisabled();
  item_done(bar);
  note(log, LoggedItem::Kind::Button, text, enabled);
  return clicked && enabled;
}

// A thin vertical line in the middle of kSeparatorWidth points of space.
void bar_separator(Bar& bar, float scale, LayoutLog* log) {
  const float width = kSeparatorWidth * scale;
  const float height = ImGui::GetFrameHeight();
  next_item(bar, height);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  item_done(bar);
  const float x = std::floor(at.x + width / 2);
  thin_line(ImVec2(x, at.y), ImVec2(x + 1, at.y + height));
  note(log, LoggedItem::Kind::Separator);
}

// The text as one line: a line break (a file name may hold one) is shown as U+FFFD, since the toolkit
// would otherwise start a second line.
std::string one_line(const std::string& text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      line += "\uFFFD";
    } else {
      line += c;
    }
  }
  return line;
}

// A one-line label: never wrapped, cut off by the bar's edge.
void bar_label(Bar& bar, ImFont* font, ImU32 colour, const std::string& text, LayoutLog* log) {
  ImGui::PushFont(font);
  next_item(bar, ImGui::GetFontSize());
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  const std::string line = one_line(text);
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
  item_done(bar);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  note(log, LoggedItem::Kind::Label, text);
}

void top_bar(Viewer& v, FrameContext& context, LayoutLog* log) {
  const float scale = context.fonts.scale;
  Bar bar = begin_bar("top bar", 0, kTopBarHeight * scale, true, scale);
  ImGui::PushFont(context.fonts.button);
  if (bar_button(bar, "Open folder", true, log)) open_folder_dialog(v);
  bar_separator(bar, scale, log);
  if (bar_button(bar, "\u25C0", !v.state.paths.empty(), log)) step(v, context, -1);
  if (bar_button(bar, "\u25B6", !v.state.paths.empty(), log)) step(v, context, +1);
  bar_separator(bar, scale, log);
  ImGui::PopFont();
  // Last, so that it shows what the keys and buttons of this frame did.
  bar_label(bar, context.fonts.status, rgb(180, 180, 185), v.state.status, log);
  ImGui::End();
}

void bottom_bar(const Viewer& v, FrameContext& context, LayoutLog* log) {
  const float scale = context.fonts.scale;
  const float height = kBottomBarHeight * scale;
  Bar bar = begin_bar("bottom bar", ImGui::GetMainViewport()->Size.y - height, height, false, scale);
  const auto& s = v.state;
  const std::string counter = s.paths.empty()
                                  ? std::string("0/0")
                                  : std::to_string(s.index + 1) + "/" + std::to_string(s.paths.size());
  bar_label(bar, context.fonts.counter, rgb(140, 140, 145), counter, log);
  ImGui::End();
}

void central_area(const Viewer& v, FrameContext& context, LayoutLog* log) {
  const float scale = context.fonts.scale;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float top = kTopBarHeight * scale;
  const float height = std::max(viewport->Size.y - top - kBottomBarHeight * scale, 0.0F);
  // No background: the window's own colour (kCentralAreaColour) shows through.
  begin_panel("central area", top, height,
              kPanelFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);

  const float avail_w = viewport->Size.x;  // pixels
  const float avail_h = height;
  if (v.texture && *v.texture) {
    const Texture& texture = **v.texture;
    const auto w = static_cast<float>(texture.width);
    const auto h = static_cast<float>(texture.height);
    const float s = fit_scale(avail_w / scale, avail_h / scale, w, h);
    const ImVec2 size(w * s * scale, h * s * scale);
    // Whole-pixel offsets keep an image shown at one point per pixel sharp.
    ImGui::SetCursorPos(
        ImVec2(std::floor((avail_w - size.x) / 2), std::floor(std::max(avail_h - size.y, 0.0F) / 2)));
    premultiplied_image(texture, size);
    note(log, LoggedItem::Kind::Image, texture.name);
  } else {
    ImGui::PushFont(context.fonts.placeholder);
    const float text_w = ImGui::CalcTextSize(kPlaceholderText).x;
    ImGui::SetCursorPos(ImVec2(std::floor((avail_w - text_w) / 2), 0));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(110, 110, 115));
    ImGui::TextUnformatted(kPlaceholderText);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    note(log, LoggedItem::Kind::Label, kPlaceholderText);
  }
  ImGui::End();
}

}  // namespace

FrameOutcome update(Viewer& v, FrameContext& context, LayoutLog* log) {
  poll_folder_dialog(v, context);
  return update_ui(v, context, log);
}

FrameOutcome update_ui(Viewer& v, FrameContext& context, LayoutLog* log) {
  // One copy of the frame's input; the actions below may register textures.
  const FrameInput input = context.input;
  if (input.left || input.h) {
    step(v, context, -1);
  } else if (input.right || input.l) {
    step(v, context, +1);
  }
  if (input.o) open_folder_dialog(v);
  if (input.q) return FrameOutcome::EndProcess;
  if (std::fabs(input.scroll_y) > kWheelThreshold) step(v, context, input.scroll_y > 0 ? -1 : +1);

  top_bar(v, context, log);
  bottom_bar(v, context, log);
  central_area(v, context, log);
  return FrameOutcome::Continue;
}

}  // namespace orlisk
