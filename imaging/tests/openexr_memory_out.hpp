#pragma once

// An OpenEXR output stream into memory, for the tests that write their fixtures with the library.

#include <cstdint>
#include <cstring>
#include <vector>

#include <OpenEXR/ImfIO.h>

namespace vistrel::imaging::testing {

class MemoryOut final : public Imf::OStream {
 public:
  MemoryOut() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    if (position_ + static_cast<std::size_t>(n) > bytes.size())
      bytes.resize(position_ + static_cast<std::size_t>(n));
    std::memcpy(bytes.data() + position_, c, static_cast<std::size_t>(n));
    position_ += static_cast<std::size_t>(n);
  }
  std::uint64_t tellp() override { return position_; }
  void seekp(std::uint64_t position) override { position_ = position; }
  std::vector<std::uint8_t> bytes;

 private:
  std::size_t position_ = 0;
};

}  // namespace vistrel::imaging::testing
