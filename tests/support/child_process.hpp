#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vistrel::testing {

// The sanitizers reserve terabytes of address space for their shadow memory and cannot run under an
// address-space cap: there run_in_child leaves the cap out, and a test whose point is the cap itself
// checks this first and skips.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCapApplies = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kAddressSpaceCapApplies = false;
#else
inline constexpr bool kAddressSpaceCapApplies = true;
#endif
#else
inline constexpr bool kAddressSpaceCapApplies = true;
#endif

struct ChildOptions {
  // Run as the unprivileged user nobody (uid and gid 65534, no supplementary groups) when the test runs
  // as root, who would read and list everything; any other user is unprivileged already.
  bool as_nobody = false;
  // Cap the child's address space at what it has mapped at the start plus this many bytes (not applied
  // where kAddressSpaceCapApplies is false).
  std::optional<std::uint64_t> address_space_headroom;
};

inline constexpr ChildOptions kAsNobody{.as_nobody = true, .address_space_headroom = std::nullopt};

constexpr ChildOptions with_address_space_headroom(std::uint64_t bytes) {
  return {.as_nobody = false, .address_space_headroom = bytes};
}

// Runs `body` in a forked child set up as `options` say and gives the text it returned, or, when the
// child gave none, why: it could not drop its privileges or set its cap, the body threw, or the child
// died (a signal, or an exit of its own).
std::expected<std::string, std::string> run_in_child(const std::function<std::string()>& body,
                                                     const ChildOptions& options);

// In the calling process: caps its address space at what it has mapped now plus `headroom` bytes, for
// good (a test does this in a child or a death test's own process). True when the cap is set, and where
// kAddressSpaceCapApplies is false, where nothing is capped.
bool cap_address_space(std::uint64_t headroom);

// In the calling process: becomes nobody when running as root (see ChildOptions::as_nobody). False when
// that failed; the process is then unchanged or only partly changed, and should end.
bool become_nobody();

}  // namespace vistrel::testing
