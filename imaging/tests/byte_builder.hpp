#pragma once

// Builders for the hand-made files that the decoder tests feed in, and a way to compare the pixels
// that come out.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <vistrel/imaging.hpp>

namespace vistrel::imaging::testing {

struct ByteBuilder {
  std::vector<std::uint8_t> data;

  ByteBuilder& u8(std::initializer_list<int> values) {
    for (const int v : values)
      data.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  ByteBuilder& le16(std::uint32_t v) {
    return u8({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)});
  }
  ByteBuilder& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  ByteBuilder& be16(std::uint32_t v) {
    return u8({static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
  }
  ByteBuilder& be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
  ByteBuilder& text(std::string_view s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  ByteBuilder& append(std::span<const std::uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteBuilder& zeros(std::size_t count) {
    data.resize(data.size() + count);
    return *this;
  }
};

// The samples of a decoded image as a vector, for comparing with the expected values.
inline std::vector<std::uint8_t> samples_of(const DecodedImage& image) {
  const auto bytes = image.samples.bytes();
  return {bytes.begin(), bytes.end()};
}

inline std::vector<std::uint16_t> samples16_of(const DecodedImage& image) {
  std::vector<std::uint16_t> out(image.samples.size() / 2);
  std::memcpy(out.data(), image.samples.data(), out.size() * 2);
  return out;
}

inline std::vector<float> samples32f_of(const DecodedImage& image) {
  std::vector<float> out(image.samples.size() / 4);
  std::memcpy(out.data(), image.samples.data(), out.size() * 4);
  return out;
}

// The parts of a device-independent bitmap, as BMP files and ICO entries store it.
struct DibParts {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;  // as stored: negative for top-down, doubled for an icon
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks = {};                  // after a 40-byte header, or inside a larger one
  std::optional<std::uint32_t> colors_used = {};          // the palette's size when not given
  std::vector<std::array<std::uint8_t, 3>> palette = {};  // RGB; stored as BGR0 (BGR for a 12-byte header)
  std::vector<std::uint8_t> pixels = {};                  // exactly as stored
};

inline ByteBuilder dib_header(const DibParts& parts) {
  ByteBuilder b;
  b.le32(parts.header_size);
  if (parts.header_size == 16) {
    b.le32(static_cast<std::uint32_t>(parts.width)).le32(static_cast<std::uint32_t>(parts.height));
    b.le16(1).le16(parts.bits);
  } else if (parts.header_size < 40 && parts.header_size != 12) {
    return b.zeros(parts.header_size - 4);
  } else if (parts.header_size == 12) {
    b.le16(static_cast<std::uint32_t>(parts.width))
        .le16(static_cast<std::uint32_t>(parts.height))
        .le16(1)
        .le16(parts.bits);
  } else {
    b.le32(static_cast<std::uint32_t>(parts.width))
        .le32(static_cast<std::uint32_t>(parts.height))
        .le16(1)
        .le16(parts.bits);
    b.le32(parts.compression).le32(static_cast<std::uint32_t>(parts.pixels.size())).le32(2835).le32(2835);
    b.le32(parts.colors_used.value_or(static_cast<std::uint32_t>(parts.palette.size()))).le32(0);
    for (std::size_t i = 0; i < parts.masks.size() && parts.header_size > 40; ++i)
      b.le32(parts.masks[i]);
    b.zeros(parts.header_size - b.data.size());
    if (parts.header_size == 40) {
      for (const auto mask : parts.masks)
        b.le32(mask);
    }
  }
  for (const auto& rgb : parts.palette) {
    b.u8({rgb[2], rgb[1], rgb[0]});
    if (parts.header_size != 12) b.u8({0});
  }
  return b;
}

inline std::vector<std::uint8_t> dib(const DibParts& parts) {
  return dib_header(parts).append(parts.pixels).data;
}

inline std::vector<std::uint8_t> bmp_file(const DibParts& parts) {
  const auto header = dib_header(parts).data;
  const auto offset = static_cast<std::uint32_t>(14 + header.size());
  ByteBuilder b;
  b.text("BM").le32(offset + static_cast<std::uint32_t>(parts.pixels.size())).le32(0).le32(offset);
  return b.append(header).append(parts.pixels).data;
}

}  // namespace vistrel::imaging::testing
