#pragma once

// Helpers shared by the per-format decoder tests: capture of anything written to the terminal, a body run
// with a capped address space, and comparison of decoded samples.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface, whose header GCC does not ship.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // NOLINT(bugprone-reserved-identifier)
#endif

#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/decode.hpp>

#include "decoder.hpp"
#include "tests/support/child_process.hpp"

namespace vistrel::imaging::testing {

// Runs `body` with standard output and standard error sent to a temporary file and gives back what was
// written there, so that a test can insist that a decoder printed nothing.
inline std::string terminal_output_of(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) return "cannot capture: tmpfile failed";
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  ::dup2(::fileno(sink), 1);
  ::dup2(::fileno(sink), 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  std::string text;
  std::rewind(sink);
  for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink))
    text.push_back(static_cast<char>(c));
  std::fclose(sink);
  return text;
}

// Runs `body` in a child process that cannot map more than `headroom` bytes beyond what it has at the
// start, and gives the child's exit status (the body's result), or -1 if it gave none. A decoder that
// allocates for a picture it then refuses fails there. Under the sanitizers the cap is left out
// (kAddressSpaceCapApplies) and only the body's own verdict is checked.
inline int exit_status_with_capped_memory(const std::function<int()>& body, std::uint64_t headroom) {
  const auto status = vistrel::testing::run_in_child([&] { return std::to_string(body()); },
                                                     vistrel::testing::with_address_space_headroom(headroom));
  return status ? std::stoi(*status) : -1;
}

// Bytes the process holds from the heap at the moment: AddressSanitizer's count under it, glibc's
// arenas and mappings otherwise.
inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// How many bytes more the heap holds after `runs` calls of `body` than before them, or 0 when it holds
// no more. Call `body` once beforehand, so that whatever a library sets up once for good is not counted.
// A leak of even a few bytes a call shows, however small next to the heap.
inline std::size_t heap_growth_over(int runs, const std::function<bool()>& body) {
  const std::size_t before = heap_in_use();
  for (int i = 0; i < runs; ++i)
    EXPECT_TRUE(body()) << "run " << i;
  const std::size_t after = heap_in_use();
  return after > before ? after - before : 0;
}

// The decoded samples as bytes, for exact comparison with what the encoder was given.
inline std::vector<std::uint8_t> samples_of(const DecodedImage& image) {
  const auto bytes = image.samples.bytes();
  return {bytes.begin(), bytes.end()};
}

template <typename T>
std::vector<T> typed_samples_of(const DecodedImage& image) {
  std::vector<T> out(image.samples.size() / sizeof(T));
  std::memcpy(out.data(), image.samples.data(), out.size() * sizeof(T));
  return out;
}

// Every proper prefix of `file` down to `shortest` bytes must fail with a value, printing nothing.
inline void expect_every_prefix_fails(const std::vector<std::uint8_t>& file, detail::DecodeFn decode,
                                      std::size_t shortest = 0, std::size_t keep_off_end = 0) {
  for (std::size_t size = shortest; size + keep_off_end < file.size(); ++size) {
    detail::DecodeResult result;
    const std::string printed = terminal_output_of([&] {
      result = decode({file.data(), size}, detail::Target::Stored);
    });
    EXPECT_FALSE(result.has_value()) << "a prefix of " << size << " of " << file.size() << " bytes decoded";
    EXPECT_EQ(printed, "") << "at prefix " << size;
  }
}

// Every proper prefix of `file` from `shortest` bytes on must fail as data that ends early: an Io error,
// whose text is the read error's own.
inline void expect_every_prefix_ends_early(const std::vector<std::uint8_t>& file, detail::DecodeFn decode,
                                           std::size_t shortest) {
  for (std::size_t size = shortest; size < file.size(); ++size) {
    const auto result = decode({file.data(), size}, detail::Target::Stored);
    ASSERT_FALSE(result.has_value()) << "a prefix of " << size << " of " << file.size() << " bytes decoded";
    EXPECT_EQ(result.error().kind, ErrorKind::Io)
        << "a prefix of " << size << " of " << file.size() << " bytes: " << to_string(result.error());
  }
}

// Through the public entry points: the file is recognised, decode_rgba8 (which may take a decoder's
// direct route) gives exactly the RGBA8 conversion of what decode gives, and calls it opaque only if it is.
inline void expect_rgba8_route_matches_conversion(const std::vector<std::uint8_t>& file) {
  auto stored = decode(file);
  ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
  auto direct = decode_rgba8(file);
  ASSERT_TRUE(direct.has_value()) << to_string(direct.error());
  const Rgba8Image converted = to_rgba8(std::move(*stored));
  EXPECT_EQ(direct->width, converted.width);
  EXPECT_EQ(direct->height, converted.height);
  const auto a = direct->pixels.bytes();
  const auto b = converted.pixels.bytes();
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
  // The opaque flag may be missing where every alpha is 255, but never set where one is not.
  if (direct->opaque) {
    for (std::size_t i = 3; i < a.size(); i += 4)
      ASSERT_EQ(a[i], 255) << "pixel " << i / 4;
  }
}

}  // namespace vistrel::imaging::testing
