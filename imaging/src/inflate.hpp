#pragma once

// Whole zlib streams inflated through libdeflate, which the decoders share: the one place that holds a
// libdeflate decompressor.

#include <cstdint>
#include <span>

struct libdeflate_decompressor;

namespace vistrel::imaging::detail {

class Inflater {
 public:
  Inflater() noexcept;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  enum class Outcome {
    Filled,    // the stream ended, its Adler-32 right, having filled `out` exactly
    Short,     // it ended, right, before `out` was full
    Overflow,  // it holds more than `out`
    Damaged,   // not a valid zlib stream, cut before its end, or a wrong Adler-32
    NoMemory,  // no decompressor could be had
  };
  // Inflates the zlib stream at the start of `in` into `out`; bytes of `in` after the stream's end are
  // left alone. Only Filled leaves `out` holding what the stream holds.
  Outcome inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

 private:
  libdeflate_decompressor* decompressor_ = nullptr;
};

}  // namespace vistrel::imaging::detail
