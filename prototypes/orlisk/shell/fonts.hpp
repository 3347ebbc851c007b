#pragma once

#include <imgui.h>

namespace orlisk {

// The faces the frame draws with, each at its size in points times the display scale.
struct Fonts {
  ImFont* button = nullptr;       // buttons and anything without a font of its own
  ImFont* status = nullptr;       // the status line, with the scripts file names are written in
  ImFont* counter = nullptr;      // the position counter
  ImFont* placeholder = nullptr;  // the text shown while there is no image
  float scale = 1;                // layout units per point
  float density = 1;              // pixels per layout unit that the window system adds when drawing
  bool all_glyphs = true;         // false: the status face holds only the labels' glyphs
};

inline constexpr float kButtonFontSize = 14;
inline constexpr float kStatusFontSize = 13;
inline constexpr float kCounterFontSize = 11;
inline constexpr float kPlaceholderFontSize = 20;

// The face every size is cut from.
inline constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Adds the four sizes to `atlas` (the first becomes the default font) and builds it. Each size is laid
// out at its points times `scale` and rasterised at `density` times that, so that text stays sharp where
// the window system scales the drawing up. Every size holds U+25C0 and U+25B6 for the step buttons and
// U+FFFD for undecodable file names. Without the font file the toolkit's built-in face stands in at
// every size, so the program still runs. Without `all_glyphs` the status face holds only what the labels
// hold (ASCII, Latin-1, the triangles, U+FFFD): enough for a first frame, whose status is empty, at a
// fifth of the glyphs; its other scripts are most of the atlas's building time.
Fonts load_fonts(ImFontAtlas& atlas, float scale, float density = 1, bool all_glyphs = true);

}  // namespace orlisk
