// Decodes the given files in turn, over and over, in one process, as the programs do when stepping
// between them, and prints the resident memory as it goes: a decoder that leaks on any path, failures
// included, shows as growth. Prints how many of the decodes failed, and each distinct failure text once.
//   decode_soak COUNT FILE...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <vistrel/imaging.hpp>

namespace {

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    static_cast<void>(std::fprintf(stderr, "usage: %s COUNT FILE...\n", argv[0]));
    return 2;
  }
  const long count = std::stol(argv[1]);
  std::vector<std::vector<std::uint8_t>> files;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      static_cast<void>(std::fprintf(stderr, "cannot read %s\n", argv[i]));
      return 1;
    }
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::set<std::string> failures;
  long failed = 0;
  const long step = count >= 10 ? count / 10 : 1;
  std::printf("decodes %6d  VmRSS %7ld kB\n", 0, resident_kb());
  for (long i = 1; i <= count; ++i) {
    const auto& file = files[static_cast<std::size_t>(i - 1) % files.size()];
    const auto image = vistrel::imaging::decode_rgba8(file);
    if (!image) {
      ++failed;
      failures.insert(to_string(image.error()));
    }
    if (i % step == 0) std::printf("decodes %6ld  VmRSS %7ld kB\n", i, resident_kb());
  }
  std::printf("%ld of %ld decodes failed\n", failed, count);
  for (const auto& text : failures)
    std::printf("  %s\n", text.c_str());
  return 0;
}
