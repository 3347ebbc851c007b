#include "decoders/openexr_header.hpp"
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace vistrel::imaging::detail {
namespace {

using namespace std::string_view_literals;

// The library reads these types as a fixed number of bytes whatever the attribute's size field says,
// so a different size would leave it reading from another place than the walk.
constexpr std::pair<std::string_view, std::uint32_t> kFixedSizes[] = {
    {"box2i"sv, 16},      {"box2f"sv, 16},
    {"compression"sv, 1}, {"lineOrder"sv, 1},
    {"envmap"sv, 1},      {"deepImageState"sv, 1},
    {"int"sv, 4},         {"float"sv, 4},
    {"double"sv, 8},      {"v2i"sv, 8},
    {"v2f"sv, 8},         {"v2d"sv, 16},
    {"v3i"sv, 12},        {"v3f"sv, 12},
    {"v3d"sv, 24},        {"m33f"sv, 36},
    {"m33d"sv, 72},       {"m44f"sv, 64},
    {"m44d"sv, 128},      {"chromaticities"sv, 32},
    {"keycode"sv, 28},    {"rational"sv, 8},
    {"tiledesc"sv, 9},    {"timecode"sv, 8},
};

std::optional<std::uint32_t> fixed_size(std::string_view type) {
  for (const auto& [name, size] : kFixedSizes) {
    if (name == type) return size;
  }
  return std::nullopt;
}

class Walk {
 public:
  explicit Walk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size() - at_; }
  std::uint8_t peek() const { return bytes_[at_]; }

  // A null-terminated name, without its terminator; nothing when the file ends first.
  std::optional<std::string_view> name() {
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(at_);
    const auto end = std::find(begin, bytes_.end(), 0);
    if (end == bytes_.end()) return std::nullopt;
    const auto length = static_cast<std::size_t>(end - begin);
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length + 1;
    return text;
  }

  std::optional<std::uint32_t> u32() {
    if (left() < 4) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + at_;
    at_ += 4;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
  }

  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    at_ += static_cast<std::size_t>(count);
    return true;
  }

  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 8;  // after the magic number and the version field
};

std::unexpected<ImageError> malformed(const char* detail) {
  return std::unexpected(format_error(ImageFormat::OpenExr, detail));
}

// The file ends before what the header says comes next: a read error, not damage.
std::unexpected<ImageError> ends_early(const char* detail) {
  return std::unexpected(ImageError{ErrorKind::Io, ImageFormat::OpenExr, detail});
}

// One attribute's value, read as the library reads its type.
std::expected<void, ImageError> check_value(Walk& walk, std::string_view type, std::uint32_t size) {
  if (size > walk.left()) return ends_early("attribute extends past the end of the file");
  if (type == "chlist") {
    // Channels up to an empty name, 16 bytes each after the name, whatever the size field says.
    for (;;) {
      const auto channel = walk.name();
      if (!channel) return ends_early("channel list ends early");
      if (channel->empty()) return {};
      if (!walk.skip(16)) return ends_early("channel list ends early");
    }
  }
  if (const auto fixed = fixed_size(type)) {
    if (size != *fixed) return malformed("attribute size does not match its type");
    walk.skip(size);
    return {};
  }
  const std::size_t end = walk.at() + size;
  if (type == "preview") {
    // Width and height, then that many RGBA pixels: the library allocates them from the two fields.
    const auto width = walk.u32();
    const auto height = walk.u32();
    if (!width || !height || std::uint64_t{*width} * *height * 4 + 8 != size) {
      return malformed("preview image does not match its size");
    }
  } else if (type == "stringvector") {
    // Strings with their own lengths, each of which the library allocates before reading it.
    while (walk.at() < end) {
      const auto length = walk.u32();
      if (!length || *length > end - walk.at()) return malformed("string list does not match its size");
      walk.skip(*length);
    }
  }
  // Everything else (strings, float vectors, types unknown to the library) is read as `size` bytes.
  walk.skip(end - walk.at());
  return {};
}

}  // namespace

std::expected<void, ImageError> check_openexr_attributes(std::span<const std::uint8_t> bytes,
                                                         bool multipart) {
  Walk walk(bytes);
  for (bool first = true;; first = false) {
    if (multipart && !first) {
      if (walk.left() == 0) return ends_early("header list ends early");
      if (walk.peek() == 0) return {};  // the empty header that ends the list
    }
    for (;;) {
      const auto name = walk.name();
      if (!name) return ends_early("header ends early");
      if (name->empty()) break;
      const auto type = walk.name();
      if (!type) return ends_early("header ends early");
      const auto size = walk.u32();
      if (!size) return ends_early("header ends early");
      if (auto value = check_value(walk, *type, *size); !value) return value;
    }
    if (!multipart) return {};
  }
}

}  // namespace vistrel::imaging::detail
