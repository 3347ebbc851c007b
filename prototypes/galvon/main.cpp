#include <cstdio>

#include "run.hpp"

// galvon: the message-driven image viewer. Command-line arguments are ignored.
int main(int argc, char** argv) {
  const auto status = galvon::run_viewer(argc, argv);
  if (!status) {
    static_cast<void>(std::fprintf(stderr, "Error: %s\n", status.error().c_str()));
    return 1;
  }
  return *status;
}
