#pragma once

#include <string_view>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/frame.hpp"
#include "app/layout_log.hpp"
#include "app/viewer.hpp"
#include "shell/fonts.hpp"
#include "shell/frame_context.hpp"
#include "shell/textures.hpp"
#include "tests/support/await.hpp"

namespace orlisk::testing {

// A Dear ImGui context with the program's fonts and no renderer, running the program's frame on demand.
class HeadlessFrames {
 public:
  explicit HeadlessFrames(float width = 1200, float height = 800) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    fonts = load_fonts(*io.Fonts, 1.0F);
  }
  ~HeadlessFrames() { ImGui::DestroyContext(); }
  HeadlessFrames(const HeadlessFrames&) = delete;
  HeadlessFrames& operator=(const HeadlessFrames&) = delete;

  void resize(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }

  // One frame of `update` with this input; the layout is in `log` afterwards.
  FrameOutcome frame(Viewer& v, const FrameInput& input = {}) {
    ImGui::GetIO().DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    FrameContext context{textures, fonts, input, std::nullopt};
    log.items.clear();
    const FrameOutcome outcome = update(v, context, &log);
    ImGui::Render();
    free_released_textures(textures);
    repaint_after = context.repaint_after;
    return outcome;
  }

  // A press and release of the left button at (x, y), over the frames the toolkit needs to see a click.
  void click(Viewer& v, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(v);  // hover
    io.MouseDown[0] = true;
    frame(v);
    io.MouseDown[0] = false;
    frame(v);
  }

  const LoggedItem* find(LoggedItem::Kind kind, std::string_view text = {}) const {
    for (const LoggedItem& item : log.items)
      if (item.kind == kind && (text.empty() || item.text == text)) return &item;
    return nullptr;
  }

  ImVec2 centre_of(LoggedItem::Kind kind, std::string_view text) const {
    const LoggedItem* item = find(kind, text);
    return item ? ImVec2((item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2) : ImVec2(-1, -1);
  }

  TextureRegistry textures;
  Fonts fonts;
  LayoutLog log;
  std::optional<std::chrono::milliseconds> repaint_after;
};

// Waits until the running dialog worker has given its result, then runs the frame that collects it.
inline void collect_dialog(HeadlessFrames& frames, Viewer& v) {
  ASSERT_TRUE(v.dialog.has_value());
  ASSERT_TRUE(vistrel::testing::await_result(v.dialog->result)) << "the dialog worker did not finish";
  frames.frame(v);
  ASSERT_FALSE(v.dialog.has_value());
}

}  // namespace orlisk::testing
