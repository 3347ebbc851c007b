// File names are outside bytes: the last-component rule, the extension test and the lossy UTF-8 text
// must accept anything, and the text must always come out well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <vistrel/path_name.hpp>
#include <vistrel/scan.hpp>
#include <vistrel/utf8.hpp>
#include <vistrel/viewer_state.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = vistrel::utf8_lossy(bytes);
  if (!vistrel::is_valid_utf8(text)) std::abort();
  if (vistrel::is_valid_utf8(bytes) != (text == bytes)) std::abort();
  if (const auto name = vistrel::last_component(bytes)) {
    if (name->empty() || name->find('/') != std::string_view::npos || *name == "." || *name == "..")
      std::abort();
  }
  (void)vistrel::is_image_extension(std::filesystem::path(std::string(bytes)));
  const std::string status = vistrel::progress_status(std::string(bytes), 0, 1);
  if (!vistrel::is_valid_utf8(status)) std::abort();
  return 0;
}
