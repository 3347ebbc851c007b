// Feeds arbitrary bytes to the portal answer's URI decoding and checks what it accepts: an absolute path
// without NUL that, escaped again, decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <vistrel/picker/portal_answer.hpp>

namespace {

std::string escape_all(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/') {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 0xF]);
    }
  }
  return uri;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  const auto path = vistrel::picker::decode_file_uri(uri);
  if (!path) return 0;
  const std::string& bytes = path->native();
  if (bytes.empty() || bytes.front() != '/' || bytes.find('\0') != std::string::npos) std::abort();
  if (vistrel::picker::decode_file_uri(escape_all(bytes)) != *path) std::abort();
  return 0;
}
