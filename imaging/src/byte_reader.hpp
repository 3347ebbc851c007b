#pragma once

// Bounds-checked reads over a span of outside bytes, shared by the decoders that parse their formats
// themselves. A read past the end never touches memory beyond the span: it yields zeros and marks the
// reader truncated, so that a parser can read a whole header and check once.

#include <cstddef>
#include <cstdint>
#include <span>

#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/format.hpp>

namespace vistrel::imaging::detail {

// The one text for data that ends before the format says it should.
inline ImageError end_of_data(ImageFormat format) {
  return {ErrorKind::Io, format, "unexpected end of data"};
}

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t position = 0) noexcept
      : bytes_(bytes), position_(position) {
    if (position_ > bytes_.size()) {
      position_ = bytes_.size();
      truncated_ = true;
    }
  }

  // True once any read or seek asked for bytes beyond the end.
  bool truncated() const noexcept { return truncated_; }
  std::size_t position() const noexcept { return position_; }
  std::size_t remaining() const noexcept { return bytes_.size() - position_; }
  std::span<const std::uint8_t> rest() const noexcept { return bytes_.subspan(position_); }

  // Moves to an absolute offset; past the end it stops at the end and marks the reader truncated.
  void seek(std::size_t position) noexcept {
    if (position > bytes_.size()) {
      position_ = bytes_.size();
      truncated_ = true;
    } else {
      position_ = position;
    }
  }
  void skip(std::size_t count) noexcept {
    if (count > remaining()) {
      seek(bytes_.size());
      truncated_ = true;
    } else {
      position_ += count;
    }
  }

  // The next `count` bytes, or an empty span (and truncated) when fewer remain.
  std::span<const std::uint8_t> take(std::size_t count) noexcept {
    if (count > remaining()) {
      skip(count);
      return {};
    }
    const auto part = bytes_.subspan(position_, count);
    position_ += count;
    return part;
  }

  // The next byte without consuming it; 0 at the end (without marking truncation).
  std::uint8_t peek() const noexcept { return position_ < bytes_.size() ? bytes_[position_] : 0; }

  std::uint8_t u8() noexcept {
    if (position_ >= bytes_.size()) {
      truncated_ = true;
      return 0;
    }
    return bytes_[position_++];
  }
  std::uint16_t u16le() noexcept { return static_cast<std::uint16_t>(unsigned_le(2)); }
  std::uint32_t u32le() noexcept { return static_cast<std::uint32_t>(unsigned_le(4)); }
  std::int32_t i32le() noexcept { return static_cast<std::int32_t>(u32le()); }
  std::uint16_t u16be() noexcept { return static_cast<std::uint16_t>(unsigned_be(2)); }
  std::uint32_t u32be() noexcept { return static_cast<std::uint32_t>(unsigned_be(4)); }

 private:
  std::uint64_t unsigned_le(std::size_t width) noexcept {
    const auto part = take(width);
    std::uint64_t value = 0;
    for (std::size_t i = part.size(); i-- > 0;)
      value = (value << 8) | part[i];
    return value;
  }
  std::uint64_t unsigned_be(std::size_t width) noexcept {
    std::uint64_t value = 0;
    for (const auto byte : take(width))
      value = (value << 8) | byte;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool truncated_ = false;
};

}  // namespace vistrel::imaging::detail
