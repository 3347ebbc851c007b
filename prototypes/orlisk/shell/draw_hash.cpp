/*
 * Folds a frame's draw data into one 64-bit number by feeding each value's bytes to a running
 * hash. The order of the calls is part of the result, so reordering them changes the fingerprint
 * of the same frame.
 */
#include "shell/draw_hash.hpp"
#include <cstddef>
#include <cstring>

namespace orlisk {
namespace {

// FNV-1a over raw bytes: a frame's draw data is a few kilobytes, so a simple byte hash costs microseconds.
struct Hasher {
  std::uint64_t value = 14695981039346656037ULL;

  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      // The multiplication wraps modulo 2^64, as unsigned arithmetic does. With size 0 the loop
      // never reads `data`, so an empty buffer's null pointer does no harm.
      value ^= p[i];
      value *= 1099511628211ULL;
    }
  }
  // Hashes the object's memory as it is: pointers count by address, and a type with padding would
  // bring in indeterminate bytes.
  template <typename T>
  void value_of(const T& v) {
    bytes(&v, sizeof v);
  }
};

}  // namespace

std::uint64_t draw_hash(const ImDrawData& data, std::uint64_t pixels_generation) {
  Hasher h;
  h.value_of(pixels_generation);
  h.value_of(data.DisplayPos);
  h.value_of(data.DisplaySize);
  h.value_of(data.FramebufferScale);
  h.value_of(data.CmdListsCount);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    h.value_of(list.VtxBuffer.Size);
    h.bytes(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    h.value_of(list.IdxBuffer.Size);
    h.bytes(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      h.value_of(cmd.ClipRect);
      h.value_of(cmd.TextureId);
      h.value_of(cmd.VtxOffset);
      h.value_of(cmd.IdxOffset);
      h.value_of(cmd.ElemCount);
      h.value_of(cmd.UserCallback);
    }
  }
  return h.value;
}

}  // namespace orlisk
