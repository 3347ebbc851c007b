/*
 * Extracts a local folder path from a portal response, using the response code and the first URI
 * of the list. The URI is split into scheme, host and path while still encoded, and
 * percent-decoding comes last, so an escaped "?" or "#" stays part of the folder name instead of
 * ending it.
 */
#include <vistrel/picker/portal_answer.hpp>

namespace vistrel::picker {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs three characters counting the "%", so a text ending in "%4" is refused
    // before the reads below could pass its end.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%C3" this is 12 * 16 + 3 = 195, a single raw byte; the result is not checked as UTF-8.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> decode_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() || !equals_ignoring_case(uri.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t host_end = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, host_end);
    if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
    rest = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.starts_with('/')) return std::nullopt;

  std::optional<std::string> path = percent_decode(rest);
  // "%00" decodes to a NUL, which would cut the path short in system calls that take C strings.
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(*path));
}

std::optional<std::filesystem::path> portal_answer(std::uint32_t code, std::span<const std::string> uris) {
  if (code != 0 || uris.empty()) return std::nullopt;
  return decode_file_uri(uris.front());
}

}  // namespace vistrel::picker
