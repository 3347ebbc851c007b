#pragma once

// The file's bytes as an OpenEXR input stream for the library's C++ readers.

#include <cstdint>
#include <cstring>
#include <span>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfIO.h>

namespace vistrel::imaging::detail {

// Reads past the end throw, as the stream contract asks, and are remembered: a failure after one is the
// file ending early rather than damage.
class OpenExrMemoryStream final : public Imf::IStream {
 public:
  explicit OpenExrMemoryStream(std::span<const std::uint8_t> bytes) : Imf::IStream("memory"), bytes_(bytes) {}

  bool read(char c[], int n) override {
    if (n < 0 || position_ > bytes_.size() || static_cast<std::uint64_t>(n) > bytes_.size() - position_) {
      ran_out_ = true;
      throw Iex::InputExc("Unexpected end of file.");
    }
    std::memcpy(c, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::uint64_t>(n);
    return position_ < bytes_.size();
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t position) override { position_ = position; }

  // True once a read asked for bytes beyond the end.
  bool ran_out() const { return ran_out_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  bool ran_out_ = false;
};

}  // namespace vistrel::imaging::detail
