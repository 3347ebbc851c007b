#pragma once

#include <optional>
#include <span>
#include <string>

namespace vistrel::picker {

// What a finished run of the dialog program left behind.
struct DialogRun {
  // The program's exit status; nothing when it was ended by a signal or its status could not be had.
  std::optional<int> exit_code;
  // Everything it wrote to standard output, up to kMaxDialogOutput bytes.
  std::string output;
  // False when it wrote more than kMaxDialogOutput bytes: the rest was read and dropped.
  bool output_complete = true;
};

// More standard output than any folder path needs; the rest is drained and dropped.
inline constexpr std::size_t kMaxDialogOutput = std::size_t{1} << 20;

// Starts the program argv[0], found through the search path, with the arguments argv[1..] and the
// process's environment, and waits until it has exited. Its standard input is /dev/null; its standard
// output is collected and its standard error drained and dropped, both at once so that neither can fill
// up and stall it; it inherits no descriptor but 0, 1 and 2 and starts with no signal blocked or ignored.
// A short-lived thread of its own waits for the exit. No shell is involved. Nothing when argv is empty or
// the program cannot be started. Blocks for as long as the program runs.
std::optional<DialogRun> run_dialog_program(std::span<const std::string> argv);

}  // namespace vistrel::picker
