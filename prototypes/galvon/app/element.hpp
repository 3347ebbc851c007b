#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "image_handle.hpp"

namespace galvon {

// An opaque-by-default colour, each channel 0..1 in sRGB.
struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
  friend bool operator==(Color, Color) = default;
};

// From 0..255 channel values.
constexpr Color rgb8(int r, int g, int b) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
          1.0f};
}

// How much of its parent's space an element takes along one axis.
enum class Length {
  Fill,    // all that the parent can give
  Shrink,  // only what its content needs
};

enum class Align { Start, Center, End };

enum class Wrapping {
  None,  // one line per paragraph, however wide
  Word,  // break lines at word boundaries to fit the width
};

enum class ContentFit {
  Contain,  // scaled up or down to fit inside, aspect ratio kept, centred
};

enum class FilterMethod {
  Linear,  // the only filtering the runtime draws with
};

struct Element;

// Children stacked top to bottom.
struct Column {
  std::vector<Element> children;
  Length width = Length::Shrink;
  Length height = Length::Shrink;
  double spacing = 0;
  double padding = 0;
};

// One child inside padding, positioned by the alignments, over an optional background. A text colour
// set here applies to every text inside that sets none of its own.
struct Container {
  std::shared_ptr<const Element> content{};
  Length width = Length::Shrink;
  Length height = Length::Shrink;
  double padding = 0;
  Align align_x = Align::Start;
  Align align_y = Align::Start;
  std::optional<Color> background{};
  std::optional<Color> text_color{};
};

// The bytes [begin, end) of a text; empty when end <= begin.
struct TextRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(TextRun, TextRun) = default;
};

// Text in the default font. The line height is `line_height` times `size`.
struct Text {
  std::string content{};
  double size = 16;
  double line_height = 1.3;
  Wrapping wrapping = Wrapping::Word;
  std::optional<Color> color{};  // none: the enclosing container's, else the theme's
  // Bytes of `content` drawn isolated from the rest, as a file name is: the direction of its letters
  // and every direction control in it end with it, so it cannot reorder the text around it.
  TextRun isolated{};
};

// A picture drawn from an encoded image handle, which the runtime decodes and caches.
struct Image {
  SharedImage handle{};
  Length width = Length::Shrink;
  Length height = Length::Shrink;
  ContentFit fit = ContentFit::Contain;
  FilterMethod filter = FilterMethod::Linear;
  double opacity = 1;
};

// One node of the widget tree that view builds and the runtime lays out and draws.
struct Element {
  std::variant<Column, Container, Text, Image> node;
};

// Deep structural equality; images compare by handle, never by bytes. The runtime repaints only when
// the tree changed.
bool operator==(const Element& a, const Element& b);
bool operator==(const Column& a, const Column& b);
bool operator==(const Container& a, const Container& b);
bool operator==(const Text& a, const Text& b);
bool operator==(const Image& a, const Image& b);

}  // namespace galvon
