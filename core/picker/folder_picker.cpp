#include <array>
#include <string>

#include <vistrel/folder_picker.hpp>
#include <vistrel/picker/dialog_answer.hpp>
#include <vistrel/picker/dialog_program.hpp>

#include "portal.hpp"

namespace vistrel {
namespace {

std::optional<std::filesystem::path> pick_with_dialog_program() {
  // Exactly these arguments: zenity shows its own folder chooser, and nothing of the caller's reaches its
  // command line.
  const std::array<std::string, 4> argv = {"zenity", "--no-markup", "--file-selection", "--directory"};
  const std::optional<picker::DialogRun> run = picker::run_dialog_program(argv);
  if (!run || !run->output_complete) return std::nullopt;
  return picker::dialog_program_answer(run->exit_code, run->output);
}

}  // namespace

std::optional<std::filesystem::path> pick_folder(std::string_view title) {
  // Only allocation can throw below; a picker that cannot allocate shows no dialog.
  try {
    picker::PortalOutcome portal = picker::ask_portal(title);
    if (portal.usable) return std::move(portal.folder);
    return pick_with_dialog_program();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vistrel
