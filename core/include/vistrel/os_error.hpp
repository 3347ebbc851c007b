#pragma once

#include <string>
#include <system_error>

namespace vistrel {

// An operating-system error as the programs show it: the system's message for the error, then
// " (os error N)", as in "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

}  // namespace vistrel
