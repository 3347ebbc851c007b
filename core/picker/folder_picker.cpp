#include <vistrel/folder_picker.hpp>

namespace vistrel {

// Placeholder until the portal and fallback land: behaves as a cancelled dialog.
std::optional<std::filesystem::path> pick_folder(std::string_view /*title*/) {
  return std::nullopt;
}

}  // namespace vistrel
