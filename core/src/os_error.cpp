#include <vistrel/os_error.hpp>

namespace vistrel {

std::string os_error_text(const std::error_code& error) {
  // libstdc++ words system_category through strerror_r: the C library's text for the current locale.
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace vistrel
