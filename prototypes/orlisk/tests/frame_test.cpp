#include <filesystem>

#include <SDL.h>
#include <gtest/gtest.h>

#include "app/dialog.hpp"
#include "app/frame.hpp"
#include "shell/draw_hash.hpp"
#include "shell/sdl_input.hpp"
#include "tests/fixtures.hpp"
#include "tests/headless_frame.hpp"

namespace orlisk {
namespace {

using testing::HeadlessFrames;
using testing::TempFolder;
using Kind = LoggedItem::Kind;
namespace fs = std::filesystem;

const char* const kPrev = "\u25C0";
const char* const kNext = "\u25B6";

// Picks `folder` through a worker that answers at once, and runs the frame that collects it.
void pick(HeadlessFrames& frames, Viewer& v, const fs::path& folder) {
  open_folder_dialog_with(v, [folder] { return std::optional<fs::path>(folder); });
  collect_dialog(frames, v);
}

std::string counter(const HeadlessFrames& frames) {
  // The counter is the only label of the bottom bar, which lies below the top bar's 36 points.
  for (const LoggedItem& item : frames.log.items)
    if (item.kind == Kind::Label && item.min.y > 700) return item.text;
  return "(none)";
}

std::string status(const HeadlessFrames& frames) {
  for (const LoggedItem& item : frames.log.items)
    if (item.kind == Kind::Label && item.max.y <= 36) return item.text;
  return "(none)";
}

bool enabled(const HeadlessFrames& frames, const char* button) {
  const LoggedItem* item = frames.find(Kind::Button, button);
  return item != nullptr && item->enabled;
}

TEST(Frame, StartsWithDisabledStepButtonsAnEmptyStatusAndThePlaceholder) {
  HeadlessFrames frames;
  Viewer v;
  EXPECT_EQ(frames.frame(v), FrameOutcome::Continue);

  ASSERT_GE(frames.log.items.size(), 8U);
  const LoggedItem& open = frames.log.items[0];
  EXPECT_EQ(open.text, "Open folder");
  EXPECT_TRUE(open.enabled);
  EXPECT_FLOAT_EQ(open.min.x, 8);
  EXPECT_FALSE(enabled(frames, kPrev));
  EXPECT_FALSE(enabled(frames, kNext));
  EXPECT_EQ(status(frames), "");
  EXPECT_EQ(counter(frames), "0/0");
  // Bar items sit in the middle of their bars: 36 points at the top, 24 at the bottom.
  for (const LoggedItem& item : frames.log.items) {
    const float mid = (item.min.y + item.max.y) / 2;
    if (item.max.y <= 36) {
      EXPECT_NEAR(mid, 18, 1) << item.text << " " << item.min.y << ".." << item.max.y;
    }
  }
  const LoggedItem* count = frames.find(Kind::Label, "0/0");
  ASSERT_NE(count, nullptr);
  EXPECT_NEAR((count->min.y + count->max.y) / 2, 800 - 12, 1);
  EXPECT_FLOAT_EQ(count->min.x, 8);
  EXPECT_NEAR(count->max.y - count->min.y, 11, 0.5);

  const LoggedItem* placeholder = frames.find(Kind::Label, "No image (press O)");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_FLOAT_EQ(placeholder->min.y, 36);
  EXPECT_NEAR((placeholder->min.x + placeholder->max.x) / 2, 600, 1);
  EXPECT_NEAR(placeholder->max.y - placeholder->min.y, 20, 0.5);
}

class FrameWithFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.png("a.png", 10, 10);
    dir.png("b.png", 20, 10);
    dir.png("c.png", 30, 10);
    pick(frames, v, dir.path());
  }
  std::uint32_t shown_width() const { return v.texture ? (*v.texture)->width : 0; }

  TempFolder dir;
  HeadlessFrames frames;
  Viewer v;
};

TEST_F(FrameWithFolder, APickedFolderShowsItsFirstImage) {
  frames.frame(v);
  EXPECT_EQ(v.state.index, 0U);
  EXPECT_EQ(status(frames), "a.png  (1/3)");
  EXPECT_EQ(counter(frames), "1/3");
  EXPECT_TRUE(enabled(frames, kPrev));
  EXPECT_TRUE(enabled(frames, kNext));
  EXPECT_EQ(shown_width(), 10U);
  EXPECT_FALSE(v.state.loading);
  EXPECT_EQ(frames.find(Kind::Label, "No image (press O)"), nullptr);
}

TEST_F(FrameWithFolder, KeysStepWithWrapAroundAndLeftWinsOverRight) {
  struct Case {
    FrameInput input;
    std::uint64_t index;
    const char* status;
  };
  const Case cases[] = {
      {{.h = true, .l = true}, 2, "c.png  (3/3)"},  // both in one frame: previous
      {{.l = true}, 0, "a.png  (1/3)"},             // wraps from the last to the first
      {{.right = true}, 1, "b.png  (2/3)"},
      {{.left = true, .right = true}, 0, "a.png  (1/3)"},
      {{.left = true}, 2, "c.png  (3/3)"},
  };
  for (const Case& c : cases) {
    frames.frame(v, c.input);
    EXPECT_EQ(v.state.index, c.index);
    // The label is drawn after the input step, so it already tells the outcome of this frame.
    EXPECT_EQ(status(frames), c.status);
    EXPECT_EQ(counter(frames), std::to_string(c.index + 1) + "/3");
    EXPECT_EQ(shown_width(), (c.index + 1) * 10);
  }
}

TEST_F(FrameWithFolder, TwoPressesOfLInOneFrameStepOnce) {
  KeyPresses keys;
  ScrollSmoother scroll;
  SDL_Event press{};
  press.type = SDL_KEYDOWN;
  press.key.keysym.sym = SDLK_l;
  note_event(press, keys, scroll, 800);
  press.key.repeat = 1;
  note_event(press, keys, scroll, 800);
  frames.frame(v, take_frame_input(keys, 0));
  EXPECT_EQ(v.state.index, 1U);
}

TEST_F(FrameWithFolder, WheelStepsPastFourPointsAfterTheKeyStep) {
  frames.frame(v, {.scroll_y = -4.0F});  // not past the threshold
  EXPECT_EQ(v.state.index, 0U);
  frames.frame(v, {.scroll_y = -4.5F});  // towards the user: next
  EXPECT_EQ(v.state.index, 1U);
  frames.frame(v, {.scroll_y = 12.75F});  // away from the user: previous
  EXPECT_EQ(v.state.index, 0U);
  frames.frame(v, {.l = true, .scroll_y = -5.0F});  // a key and the wheel: two steps
  EXPECT_EQ(v.state.index, 2U);
}

TEST_F(FrameWithFolder, StepButtonsStepWhenClicked) {
  frames.frame(v);
  frames.click(v, frames.centre_of(Kind::Button, kNext));
  EXPECT_EQ(v.state.index, 1U);
  frames.click(v, frames.centre_of(Kind::Button, kPrev));
  frames.click(v, frames.centre_of(Kind::Button, kPrev));
  EXPECT_EQ(v.state.index, 2U);
  EXPECT_EQ(status(frames), "c.png  (3/3)");
}

TEST_F(FrameWithFolder, QEndsTheFrameAfterTheKeyStepAndBeforeTheWheel) {
  EXPECT_EQ(frames.frame(v, {.l = true, .q = true, .scroll_y = 20.0F}), FrameOutcome::EndProcess);
  EXPECT_EQ(v.state.index, 1U);  // the key step ran, the wheel step (back to 0) did not
  EXPECT_TRUE(frames.log.items.empty());
}

TEST_F(FrameWithFolder, AnEmptyFolderKeepsTheImageAndDisablesTheSteps) {
  const auto* shown = v.texture->get();
  TempFolder empty;
  empty.file("notes.txt", "x");
  pick(frames, v, empty.path());
  frames.frame(v);
  EXPECT_EQ(v.texture->get(), shown);
  EXPECT_NE(frames.find(Kind::Image), nullptr);
  EXPECT_EQ(status(frames), "No images in that folder");
  EXPECT_EQ(counter(frames), "0/0");
  EXPECT_FALSE(enabled(frames, kPrev));
  EXPECT_FALSE(enabled(frames, kNext));
  frames.frame(v, {.l = true, .scroll_y = -10});
  EXPECT_EQ(v.texture->get(), shown);
  EXPECT_EQ(status(frames), "No images in that folder");
}

TEST_F(FrameWithFolder, TwoLoadsInARowLeaveOneTexture) {
  frames.frame(v, {.l = true});
  frames.frame(v, {.l = true});
  EXPECT_EQ(frames.textures.live, 1U);
  EXPECT_EQ((*v.texture)->name, "current_image");
}

TEST(Frame, AOneEntryListChangesNothingOnAnyStep) {
  TempFolder dir;
  dir.png("only.png", 4, 4);
  HeadlessFrames frames;
  Viewer v;
  pick(frames, v, dir.path());
  v.state.status = "kept";  // a reload would replace it
  const auto* shown = v.texture->get();
  frames.frame(v, {.h = true});
  frames.frame(v, {.l = true, .scroll_y = 10});
  frames.click(v, frames.centre_of(Kind::Button, kNext));
  frames.click(v, frames.centre_of(Kind::Button, kPrev));
  EXPECT_EQ(v.state.index, 0U);
  EXPECT_EQ(status(frames), "kept");
  EXPECT_EQ(v.texture->get(), shown);
  EXPECT_EQ(counter(frames), "1/1");
}

TEST(Frame, AStepOntoABrokenFileKeepsThePreviousImage) {
  TempFolder dir;
  dir.png("a.png", 8, 8);
  dir.file("b.png", "not a picture at all");
  HeadlessFrames frames;
  Viewer v;
  pick(frames, v, dir.path());
  const auto* shown = v.texture->get();
  frames.frame(v, {.l = true});
  EXPECT_EQ(status(frames), "Decode failed: The image format could not be determined");
  EXPECT_EQ(counter(frames), "2/2");
  EXPECT_EQ(v.texture->get(), shown);
  EXPECT_NE(frames.find(Kind::Image), nullptr);
  EXPECT_FALSE(v.state.loading);
}

TEST(Frame, ALongStatusStaysOnOneLine) {
  HeadlessFrames frames;
  Viewer v;
  v.state.status = std::string(400, 'W');
  frames.frame(v);
  const LoggedItem* label = frames.find(Kind::Label, v.state.status);
  ASSERT_NE(label, nullptr);
  EXPECT_NEAR(label->max.y - label->min.y, 13, 0.5);
  EXPECT_GT(label->max.x, 1200);  // runs past the edge, where the bar cuts it off

  v.state.status = "Loading two\nlines.png";  // a file name may hold a line break
  frames.frame(v);
  label = frames.find(Kind::Label, v.state.status);
  ASSERT_NE(label, nullptr);
  EXPECT_NEAR(label->max.y - label->min.y, 13, 0.5);
}

// File names come in many scripts and, from some systems, with accents as separate combining marks
// (e followed by U+0301 for é). The status font must draw them rather than its fallback glyph.
TEST(Frame, TheStatusFontDrawsTheLettersOfFileNames) {
  HeadlessFrames frames;
  ASSERT_NE(frames.fonts.status, nullptr);
  for (const ImWchar c : {ImWchar{'a'}, ImWchar{0x00E9}, ImWchar{0x0301}, ImWchar{0x0308}, ImWchar{0x0259},
                          ImWchar{0x03A9}, ImWchar{0x0436}, ImWchar{0x2026}, ImWchar{0xFFFD}})
    EXPECT_NE(frames.fonts.status->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}

// The image's rectangle for a picture of w x h pixels in a window of the given size.
struct Placement {
  float window_w, window_h;
  std::uint32_t w, h;
  float x, y, width, height;
};

TEST(Frame, TheImageFitsWithoutEnlargingAndIsCentred) {
  // The central area is the window less 36 points at the top and 24 at the bottom.
  const Placement cases[] = {
      {1200, 800, 100, 50, 550, 36 + 345, 100, 50},    // small: one pixel per pixel, centred
      {1200, 800, 2400, 740, 0, 36 + 185, 1200, 370},  // wide: touches both sides
      {1200, 800, 1000, 1480, 350, 36, 500, 740},      // tall: touches both bars
      {1200, 800, 1200, 740, 0, 36, 1200, 740},        // exactly the area
      {600, 400, 1200, 170, 0, 36 + 127.5F, 600, 85},  // half a pixel down is rounded away
  };
  for (const Placement& c : cases) {
    HeadlessFrames frames(c.window_w, c.window_h);
    Viewer v;
    v.texture = register_texture(frames.textures, "current_image", c.w, c.h, {});
    frames.frame(v);
    const LoggedItem* image = frames.find(Kind::Image);
    ASSERT_NE(image, nullptr);
    EXPECT_FLOAT_EQ(image->min.x, c.x) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(image->min.y, std::floor(c.y)) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(image->max.x - image->min.x, c.width) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(image->max.y - image->min.y, c.height) << c.w << "x" << c.h;
  }
}

TEST(Frame, ResizingRefitsInTheNextFrame) {
  HeadlessFrames frames;
  Viewer v;
  v.texture = register_texture(frames.textures, "current_image", 1200, 740, {});
  frames.frame(v);
  frames.resize(2000, 1540);
  frames.frame(v);
  const LoggedItem* image = frames.find(Kind::Image);
  ASSERT_NE(image, nullptr);
  EXPECT_FLOAT_EQ(image->max.x - image->min.x, 1200);  // never enlarged
  EXPECT_FLOAT_EQ(image->min.x, 400);
  EXPECT_FLOAT_EQ(image->min.y, 36 + 370);
}

}  // namespace
}  // namespace orlisk

namespace orlisk {
namespace {

TEST(DrawHash, OnlyAChangeOnScreenChangesTheFingerprint) {
  testing::HeadlessFrames frames;
  Viewer v;
  const auto hash_of_frame = [&] {
    frames.frame(v);
    return draw_hash(*ImGui::GetDrawData(), frames.textures.generation);
  };
  const std::uint64_t first = hash_of_frame();
  EXPECT_EQ(hash_of_frame(), first);  // a frame that only polls draws the same
  v.state.status = "Opening dialog...";
  const std::uint64_t with_status = hash_of_frame();
  EXPECT_NE(with_status, first);
  v.texture = register_texture(frames.textures, "current_image", 10, 10, {});
  const std::uint64_t with_image = hash_of_frame();
  EXPECT_NE(with_image, with_status);
  // New pixels in a texture of the same id and size still count as a change.
  EXPECT_NE(draw_hash(*ImGui::GetDrawData(), frames.textures.generation + 1), with_image);
  frames.resize(800, 600);
  EXPECT_NE(hash_of_frame(), with_image);
}

}  // namespace
}  // namespace orlisk
