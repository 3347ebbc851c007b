#pragma once

#include <cstdint>
#include <memory>

#include <vistrel/read_whole_file.hpp>

namespace galvon {

// An image that is still encoded: the whole content of a file, byte for byte, and an id that no other
// handle of this process carries. The runtime keys its decoded pictures by the id, so two reads of the
// same file are two pictures.
struct ImageHandle {
  std::uint64_t id = 0;
  vistrel::FileBytes bytes;
};

// The handle as messages, the Viewer and the view hold it: shared, never copied.
using SharedImage = std::shared_ptr<const ImageHandle>;

// Makes a handle of `bytes` (moved in, not copied) with the next id of the process-wide counter, which
// starts at 0 and is raised atomically, so handles made on different threads never share an id.
SharedImage make_image_handle(vistrel::FileBytes bytes);

}  // namespace galvon
