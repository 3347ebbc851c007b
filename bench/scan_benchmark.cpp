// The folder scan against a baseline that does only the work no scan can avoid: list the folder, query
// the status of every entry whose name has an image extension, and sort the names byte by byte. Both run
// in every iteration, interleaved, and the "ratio" counter is scan time over baseline time.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vistrel/scan.hpp>

#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of `count` entries: mostly image files, some other files, sub-folders and links.
class Fixture {
 public:
  explicit Fixture(int count) {
    path_ = temp_.path();
    const char* extensions[] = {".jpg", ".png", ".JPEG", ".webp", ".gif"};
    for (int i = 0; i < count; ++i) {
      const std::string stem = "IMG_" + std::to_string(i * 7919 % count);
      switch (i % 20) {
        case 0:
          fs::create_directory(path_ / (stem + "_dir"));
          break;
        case 1:
          std::ofstream(path_ / (stem + ".txt")) << 'x';
          break;
        case 2:
          fs::create_symlink(path_ / "IMG_0.jpg", path_ / (stem + "_link.jpg"));
          break;
        case 3:
          fs::create_symlink(path_ / "nowhere", path_ / (stem + "_gone.png"));
          break;
        default:
          std::ofstream(path_ / (stem + extensions[i % 5])) << 'x';
          break;
      }
    }
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  const fs::path& path() const { return path_; }

 private:
  vistrel::testing::TempFolder temp_;  // removed with everything in it
  fs::path path_;
};

bool looks_like_image(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == "png" || ext == "jpg" || ext == "gif" || ext == "bmp" || ext == "ico" || ext == "cur" ||
         ext == "jpeg" || ext == "webp" || ext == "avif" || ext == "apng" || ext == "jfif";
}

std::vector<std::string> baseline_scan(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!looks_like_image(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::ranges::sort(names);
  return names;
}

void BM_Scan(benchmark::State& state) {
  const Fixture fixture(static_cast<int>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  Clock::duration scan_time{};
  Clock::duration baseline_time{};
  std::size_t found = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto names = baseline_scan(fixture.path());
    const auto t1 = Clock::now();
    auto list = vistrel::scan_image_folder(fixture.path());
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(names.data());
    benchmark::DoNotOptimize(list.data());
    baseline_time += t1 - t0;
    scan_time += t2 - t1;
    found = list.size();
    if (list.size() != names.size()) state.SkipWithError("scan and baseline disagree");
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(scan_time).count() / std::chrono::duration<double>(baseline_time).count();
  state.counters["images"] = static_cast<double>(found);
}

BENCHMARK(BM_Scan)->Arg(1'000)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
