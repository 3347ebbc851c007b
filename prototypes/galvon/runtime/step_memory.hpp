#pragma once

#include <cstddef>

namespace galvon {

// What a step takes in large blocks (the file's bytes, the decoder's rows and buffers) is kept for the
// next step while the user steps on, so that a burst of steps reads and decodes into memory that is
// already there, and let go once a picture has rested on screen: between steps galvon then holds only the
// picture it shows and the bytes of its file. A block kept is taken by the next large buffer whatever
// its size (cut or grown), so keeping adds no block beside those a step has.

// How long a picture stays on screen without a step before the kept blocks go: longer than the pause
// between the steps of a held key or of quick presses, shorter than a look at a picture.
inline constexpr int kRestMs = 500;

// The most that is kept: the largest file and decode a step can have.
inline constexpr std::size_t kKeptStepBytes = std::size_t{1} << 30;

// Sets the process up for it, before any file is read: files and pixel buffers share the imaging layer's
// kept blocks, the heap keeps what it frees, and fresh blocks come in plain pages, because after a rest
// every block is fresh and on a virtual machine a fresh huge page costs several times more once the host
// has taken it back.
void keep_step_memory();

// Lets the kept blocks and the heap's free memory go, on a pool thread (giving back a large block's pages
// takes milliseconds).
void let_go_of_step_memory();

}  // namespace galvon
