#include "shell/fonts.hpp"

#include <unistd.h>

namespace orlisk {
namespace {

// Latin with IPA, modifier letters and combining marks (a name may spell é as e and U+0301), Greek and
// Cyrillic, punctuation, the two triangles of the step buttons and U+FFFD.
constexpr ImWchar kStatusRanges[] = {0x0020, 0x04FF, 0x2000, 0x206F, 0x2190, 0x21FF,
                                     0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0};
constexpr ImWchar kLabelRanges[] = {0x0020, 0x00FF, 0x25B6, 0x25B6, 0x25C0, 0x25C0, 0xFFFD, 0xFFFD, 0};

ImFont* add_face(ImFontAtlas& atlas, bool have_file, float size, const ImWchar* ranges) {
  if (have_file) return atlas.AddFontFromFileTTF(kFontFile, size, nullptr, ranges);
  ImFontConfig config;
  config.SizePixels = size;
  return atlas.AddFontDefault(&config);
}

}  // namespace

Fonts load_fonts(ImFontAtlas& atlas, float scale) {
  // The toolkit asserts on a font file it cannot open, so look before asking it.
  const bool have_file = ::access(kFontFile, R_OK) == 0;
  Fonts fonts;
  fonts.scale = scale;
  fonts.button = add_face(atlas, have_file, kButtonFontSize * scale, kLabelRanges);
  fonts.status = add_face(atlas, have_file, kStatusFontSize * scale, kStatusRanges);
  fonts.counter = add_face(atlas, have_file, kCounterFontSize * scale, kLabelRanges);
  fonts.placeholder = add_face(atlas, have_file, kPlaceholderFontSize * scale, kLabelRanges);
  atlas.Build();
  return fonts;
}

}  // namespace orlisk
