#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: well-formed sequences are copied, and each maximal ill-formed subsequence is
// replaced by one U+FFFD, as the Unicode Standard's substitution of maximal subparts prescribes.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vistrel
