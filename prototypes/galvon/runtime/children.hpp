#pragma once

namespace galvon {

// Sends SIGTERM to every process that is a direct child of this one: the dialog programs of dialogs
// still open when the viewer ends, which would otherwise stay on screen with nobody to answer. Each child
// is pinned through a pidfd and checked again before the signal, so no other process can be hit through a
// reused id.
void end_child_processes();

}  // namespace galvon
