// orlisk: the image viewer on Dear ImGui, SDL2 and OpenGL 3. Takes no arguments.
#include <cstdio>
#include <memory>
#include <string>

#include <vistrel/imaging/spare_blocks.hpp>

#include "app/frame.hpp"
#include "app/load.hpp"
#include "app/viewer.hpp"
#include "shell/run.hpp"

int main() {
  // Each step decodes into the blocks the step before let go of, instead of fresh pages.
  vistrel::imaging::keep_spare_blocks(orlisk::kKeptPixelBlocks);
  const orlisk::WindowOptions options{
      .title = "vistrel (Dear ImGui spike)",
      .app_name = "vistrel (Dear ImGui spike)",
      .width = 1200,
      .height = 800,
      .backdrop = orlisk::kCentralAreaColour,
  };
  const std::string error = orlisk::run_native(options, [] {
    auto viewer = std::make_shared<orlisk::Viewer>();
    return [viewer](orlisk::FrameContext& context) { return orlisk::update(*viewer, context); };
  });
  const std::string message = "Error: " + error + "\n";
  static_cast<void>(std::fputs(message.c_str(), stderr));
  return 1;
}
