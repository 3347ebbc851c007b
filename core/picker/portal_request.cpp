/*
 * Creates random handle tokens, checks the characters of a token, and builds the object path of a
 * portal request from a connection's unique name and a token. Random bytes are drawn in batches
 * and mapped to letters and digits; if the system gives none, there is no token.
 */
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include <sys/random.h>

#include <vistrel/picker/portal_request.hpp>

namespace vistrel::picker {
namespace {

constexpr std::string_view kRequestRoot = "/org/freedesktop/portal/desktop/request/";
constexpr std::string_view kTokenPrefix = "vistrel_";
constexpr std::string_view kTokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 16 symbols of 62 carry about 95 bits.
constexpr std::size_t kTokenSymbols = 16;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Fills `out` from getrandom, retrying interrupted and short reads.
bool fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// For ":1.42" and token "t" the path ends in "1_42/t": the colon is dropped and dots become
// underscores, as object paths allow neither. The token is appended unchecked, so it must already
// hold only permitted characters.
std::string request_path(std::string_view unique_name, std::string_view token) {
  if (unique_name.starts_with(':')) unique_name.remove_prefix(1);
  std::string path(kRequestRoot);
  for (const char c : unique_name)
    path.push_back(c == '.' ? '_' : c);
  path.push_back('/');
  path.append(token);
  return path;
}

std::optional<std::string> make_handle_token() {
  std::string token(kTokenPrefix);
  // Rejection sampling keeps every symbol equally likely: bytes from 248 up would favour the first
  // eight symbols, so they are drawn again.
  constexpr unsigned kLimit = 256 - (256 % kTokenAlphabet.size());
  std::array<std::uint8_t, 32> pool{};
  // Starting at the end of the pool marks it as used up, so the first pass fills it before any
  // byte is read.
  std::size_t used = pool.size();
  while (token.size() < kTokenPrefix.size() + kTokenSymbols) {
    if (used == pool.size()) {
      if (!fill_random(pool)) return std::nullopt;
      used = 0;
    }
    const unsigned byte = pool[used++];
    if (byte < kLimit) token.push_back(kTokenAlphabet[byte % kTokenAlphabet.size()]);
  }
  return token;
}

bool is_valid_handle_token(std::string_view token) {
  // The loop below would accept an empty token, yet an object path cannot have an empty element.
  if (token.empty()) return false;
  for (const char c : token)
    if (!is_token_char(c)) return false;
  return true;
}

}  // namespace vistrel::picker
