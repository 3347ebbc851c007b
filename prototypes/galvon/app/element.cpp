/*
 * Compares widget trees by value: Element hands over to its variant, which checks that both hold
 * the same kind of node and then calls that kind's operator, and Column and Container recurse into
 * their children.
 */
#include "element.hpp"

namespace galvon {

bool operator==(const Column& a, const Column& b) {
  return a.children == b.children && a.width == b.width && a.height == b.height && a.spacing == b.spacing &&
         a.padding == b.padding;
}

bool operator==(const Container& a, const Container& b) {
  // Two present children are compared by value, since a rebuilt tree has new pointers; otherwise
  // equal only when both are null.
  const bool same_content = a.content && b.content ? *a.content == *b.content : a.content == b.content;
  return same_content && a.width == b.width && a.height == b.height && a.padding == b.padding &&
         a.align_x == b.align_x && a.align_y == b.align_y && a.background == b.background &&
         a.text_color == b.text_color;
}

bool operator==(const Text& a, const Text& b) {
  return a.content == b.content && a.size == b.size && a.line_height == b.line_height &&
         a.wrapping == b.wrapping && a.color == b.color && a.isolated == b.isolated;
}

bool operator==(const Image& a, const Image& b) {
  return a.handle == b.handle && a.width == b.width && a.height == b.height && a.fit == b.fit &&
         a.filter == b.filter && a.opacity == b.opacity;
}

bool operator==(const Element& a, const Element& b) {
  return a.node == b.node;
}

}  // namespace galvon
