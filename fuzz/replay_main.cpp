// Runs inputs once each through the target's LLVMFuzzerTestOneInput, without the fuzzer runtime: every
// argument is a file, or a folder whose files (at any depth) are all run. A check that breaks aborts, which
// fails the run. An argument that does not exist, cannot be read, or is a folder holding no file fails it
// too, so that a corpus that went missing is never skipped in silence.
//   NAME_replay FILE_OR_FOLDER...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool replay_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    static_cast<void>(std::fprintf(stderr, "cannot open %s\n", file.c_str()));
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    static_cast<void>(std::fprintf(stderr, "cannot read %s\n", file.c_str()));
    return false;
  }
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

// Gives the number of files run, or -1 when the argument is missing, unreadable or an empty folder.
long replay(const fs::path& argument) {
  std::error_code error;
  const fs::file_status status = fs::status(argument, error);
  if (error || !fs::exists(status)) {
    static_cast<void>(std::fprintf(stderr, "%s: does not exist\n", argument.c_str()));
    return -1;
  }
  if (!fs::is_directory(status)) return replay_file(argument) ? 1 : -1;
  long count = 0;
  for (auto it = fs::recursive_directory_iterator(argument, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    if (!replay_file(it->path())) return -1;
    ++count;
  }
  if (error) {
    static_cast<void>(std::fprintf(stderr, "%s: %s\n", argument.c_str(), error.message().c_str()));
    return -1;
  }
  if (count == 0) static_cast<void>(std::fprintf(stderr, "%s: holds no file\n", argument.c_str()));
  return count == 0 ? -1 : count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    static_cast<void>(std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]));
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const long count = replay(argv[i]);
    if (count < 0) return 1;
    std::printf("%s: %ld replayed\n", argv[i], count);
  }
  return 0;
}
