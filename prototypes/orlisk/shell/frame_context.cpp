/*
 * Sets a frame's repaint delay on the first request; later ones can only shorten it.
 */
#include "shell/frame_context.hpp"
#include <algorithm>

namespace orlisk {

void request_repaint_after(FrameContext& context, std::chrono::milliseconds delay) {
  context.repaint_after = context.repaint_after ? std::min(*context.repaint_after, delay) : delay;
}

}  // namespace orlisk
