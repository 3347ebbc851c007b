#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::picker {

// The local path that a "file" URI names, or nothing when the URI names no local file. The scheme is
// compared without regard to case; the host must be empty or "localhost" (the form without an authority,
// "file:/path", counts as an empty host); the path must begin with "/"; a query or fragment is not part
// of the path. Percent-escapes become the raw bytes they stand for, so the result need not be UTF-8. A
// "%" that is not followed by two hexadecimal digits, or an escape that decodes to a NUL byte (no such
// path can be opened), makes the URI unusable.
std::optional<std::filesystem::path> decode_file_uri(std::string_view uri);

// The folder that a portal Response with `code` and the results' "uris" list gives: for code 0 the first
// URI, when it is a local file URI as decode_file_uri accepts; nothing for an empty list, for any other
// first URI, and for every other code (1: the user cancelled, 2: the dialog ended another way).
std::optional<std::filesystem::path> portal_answer(std::uint32_t code, std::span<const std::string> uris);

}  // namespace vistrel::picker
