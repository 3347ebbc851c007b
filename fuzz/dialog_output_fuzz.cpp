// Feeds arbitrary dialog program output to the fallback's answer: the first byte chooses the exit status
// (0, 1, or none), the rest is standard output. What it accepts must be UTF-8, absolute, free of NUL, part
// of the output, and trimmed at least of ASCII white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <vistrel/picker/dialog_answer.hpp>
#include <vistrel/utf8.hpp>

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::optional<int> exit_code = data[0] % 3 == 2 ? std::nullopt : std::optional<int>(data[0] % 3);
  const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto path = vistrel::picker::dialog_program_answer(exit_code, output);
  if (!path) return 0;
  const std::string_view bytes = path->native();
  constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
  if (exit_code != 0 && output.empty()) std::abort();
  if (!vistrel::is_valid_utf8(bytes) || bytes.empty() || bytes.front() != '/') std::abort();
  if (bytes.find('\0') != std::string_view::npos || output.find(bytes) == std::string_view::npos)
    std::abort();
  if (kAsciiSpace.find(bytes.back()) != std::string_view::npos) std::abort();
  return 0;
}
