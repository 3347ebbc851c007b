/*
 * Turns a finished dialog program's exit code and raw output into an absolute folder path, or into
 * nothing. The output is checked as UTF-8 first, because the trimming helpers read sequence
 * lengths and code points straight from the bytes without checking them again. Only the trimmed
 * text is then tested for a leading slash and embedded NUL bytes.
 */
#include <cstdint>

#include <vistrel/picker/dialog_answer.hpp>
#include <vistrel/utf8.hpp>

namespace vistrel::picker {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence `seq`.
std::uint32_t code_point(std::string_view seq) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(seq[i]));
  };
  switch (seq.size()) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Right only for the first byte of a well-formed sequence: a continuation byte such as 0x80 would
// be reported as length 2.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// `text` (well-formed UTF-8) without white space at either end.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(text.front()));
    if (!is_white_space(code_point(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Backs up over continuation bytes to the lead byte, so a multi-byte blank goes as a whole:
    // for U+3000 (E3 80 80) start moves back two bytes and three are removed.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    if (!is_white_space(code_point(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace

std::optional<std::filesystem::path> dialog_program_answer(std::optional<int> exit_code,
                                                           std::string_view output) {
  // A missing exit code compares unequal to 0, so it counts as a failure here. A failure that
  // still printed something goes on to the checks below, while success with empty output is
  // refused by the slash test.
  if (exit_code != 0 && output.empty()) return std::nullopt;
  if (!is_valid_utf8(output)) return std::nullopt;
  const std::string_view path = trim_white_space(output);
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace vistrel::picker
