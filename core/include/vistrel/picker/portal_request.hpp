#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistrel::picker {

// The object path on which the desktop portal publishes the Request for a call made by the connection
// `unique_name` (such as ":1.42") with the handle token `token`:
// "/org/freedesktop/portal/desktop/request/" + the name without its leading colon and with every dot
// turned into an underscore + "/" + the token. The token must already be a valid path element.
std::string request_path(std::string_view unique_name, std::string_view token);

// A fresh handle token of ASCII letters, digits and underscores drawn from the kernel's random source,
// unique enough that two requests of one connection never share a request path. Nothing when the kernel
// gives no random bytes.
std::optional<std::string> make_handle_token();

// True when `token` is non-empty and holds only ASCII letters, digits and underscores.
bool is_valid_handle_token(std::string_view token);

}  // namespace vistrel::picker
