#pragma once

#include <cstddef>
#include <cstdint>

namespace vistrel {

// Where the blocks that hold a file's bytes (FileBytes) come from and go back to. By default the heap;
// a program that keeps large blocks between steps hands its own, so that a file is read into memory that
// a decode let go of, and the file's block serves a later decode once the file is let go.
struct BlockSource {
  // A block of at least `size` bytes (size > 0), with `capacity` set to how many it holds; null when
  // none can be had.
  std::uint8_t* (*take)(std::size_t size, std::size_t& capacity) noexcept = nullptr;
  // Gives back a block that `take` gave, with the capacity it said.
  void (*give)(std::uint8_t* block, std::size_t capacity) noexcept = nullptr;
};

// The heap's blocks: of exactly the size asked for.
BlockSource heap_blocks() noexcept;

// From now on new blocks of FileBytes come from `source`; a block taken before goes back where it came
// from. Not to be called while other threads make FileBytes.
void take_file_blocks_from(BlockSource source) noexcept;

}  // namespace vistrel
