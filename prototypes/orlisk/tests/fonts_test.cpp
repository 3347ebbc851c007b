#include "shell/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace orlisk {
namespace {

// Text laid out at one density, in layout units.
ImVec2 status_size(float density, const char* text) {
  ImFontAtlas atlas;
  const Fonts fonts = load_fonts(atlas, 1.0F, density);
  return fonts.status->CalcTextSizeA(fonts.status->FontSize * fonts.status->Scale, 1e6F, 0, text);
}

// Where the window system scales the drawing (a Wayland output at scale 2), the glyphs are rasterised
// at that many pixels to the point while the layout stays in points: the same text takes the same room.
TEST(Fonts, ADensityRasterisesFinerWithoutChangingTheLayout) {
  ImFontAtlas atlas;
  const Fonts dense = load_fonts(atlas, 1.0F, 2.0F);
  EXPECT_FLOAT_EQ(dense.status->FontSize, 2 * kStatusFontSize);
  EXPECT_FLOAT_EQ(dense.status->FontSize * dense.status->Scale, kStatusFontSize);
  const ImVec2 one = status_size(1.0F, "b.png  (2/3)");
  const ImVec2 two = status_size(2.0F, "b.png  (2/3)");
  EXPECT_NEAR(two.x, one.x, 1.0F);
  EXPECT_FLOAT_EQ(two.y, one.y);
}

// The first frame's atlas: the status face holds the labels' glyphs only; the full one holds the scripts
// file names are written in.
TEST(Fonts, TheFirstFramesStatusFaceLeavesOtherScriptsForLater) {
  ImFontAtlas first;
  const Fonts few = load_fonts(first, 1.0F, 1.0F, false);
  EXPECT_FALSE(few.all_glyphs);
  EXPECT_NE(few.status->FindGlyphNoFallback(0x00E9), nullptr);
  EXPECT_EQ(few.status->FindGlyphNoFallback(0x0436), nullptr);
  ImFontAtlas full;
  const Fonts all = load_fonts(full, 1.0F);
  EXPECT_NE(all.status->FindGlyphNoFallback(0x0436), nullptr);
  EXPECT_GT(all.status->Glyphs.Size, 5 * few.status->Glyphs.Size);
}

}  // namespace
}  // namespace orlisk
