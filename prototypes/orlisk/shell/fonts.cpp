#include "shell/fonts.hpp"

#include <unistd.h>

namespace orlisk {
namespace {

// Latin with IPA, modifier letters and combining marks (a name may spell é as e and U+0301), Greek and
// Cyrillic, punctuation, the two triangles of the step buttons and U+FFFD.
constexpr ImWchar kStatusRanges[] = {0x0020, 0x04FF, 0x2000, 0x206F, 0x2190, 0x21FF,
                                     0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0};
constexpr ImWchar kLabelRanges[] = {0x0020, 0x00FF, 0x25B6, 0x25B6, 0x25C0, 0x25C0, 0xFFFD, 0xFFFD, 0};

ImFont* add_face(ImFontAtlas& atlas, bool have_file, float size, float density, const ImWchar* ranges) {
  ImFont* font = nullptr;
  if (have_file) {
    font = atlas.AddFontFromFileTTF(kFontFile, size * density, nullptr, ranges);
  } else {
    ImFontConfig config;
    config.SizePixels = size * density;
    font = atlas.AddFontDefault(&config);
  }
  font->Scale = 1.0F / density;
  return font;
}

}  // namespace

Fonts load_fonts(ImFontAtlas& atlas, float scale, float density, bool all_glyphs) {
  // The toolkit asserts on a font file it cannot open, so look before asking it.
  const bool have_file = ::access(kFontFile, R_OK) == 0;
  Fonts fonts;
  fonts.scale = scale;
  fonts.density = density;
  fonts.button = add_face(atlas, have_file, kButtonFontSize * scale, density, kLabelRanges);
  fonts.all_glyphs = all_glyphs;
  fonts.status =
      add_face(atlas, have_file, kStatusFontSize * scale, density, all_glyphs ? kStatusRanges : kLabelRanges);
  fonts.counter = add_face(atlas, have_file, kCounterFontSize * scale, density, kLabelRanges);
  fonts.placeholder = add_face(atlas, have_file, kPlaceholderFontSize * scale, density, kLabelRanges);
  atlas.Build();
  return fonts;
}

}  // namespace orlisk
