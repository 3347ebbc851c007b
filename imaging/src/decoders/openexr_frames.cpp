/*
 * Decodes pixels through the library's C++ reader into the caller's interleaved float image. A
 * memory stream supplies the bytes, one slice per named channel says where samples go, and the
 * stream's overrun flag sorts thrown failures into Io or format errors.
 */
#include "decoders/openexr_frames.hpp"
#include <exception>
#include <string>

#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include "decoders/openexr_stream.hpp"

namespace vistrel::imaging::detail {

bool openexr_needs_frames(int compression) {
  return compression == Imf::B44_COMPRESSION || compression == Imf::B44A_COMPRESSION ||
         compression == Imf::DWAA_COMPRESSION || compression == Imf::DWAB_COMPRESSION;
}

std::expected<void, ImageError> read_openexr_frames(std::span<const std::uint8_t> bytes,
                                                    const OpenExrTarget& target) {
  // Declared outside the try so the handler can still query it.
  OpenExrMemoryStream stream(bytes);
  try {
    // No worker threads: the decode runs where it was called, like every other decoder here.
    Imf::InputFile file(stream, 0);
    const Imath::Box2i& window = file.header().dataWindow();
    // Bounds are inclusive: 0 to 1919 is 1920 columns. Widening to 64 bits keeps extreme bounds
    // from overflowing int.
    if (std::int64_t{window.max.x} - window.min.x + 1 != target.width ||
        std::int64_t{window.max.y} - window.min.y + 1 != target.height) {
      return std::unexpected(format_error(ImageFormat::OpenExr, "the headers disagree on the data window"));
    }
    const std::size_t x_stride = target.channels * sizeof(float);
    // With 4 channels and width 100, pixels lie 16 bytes apart and rows 1600.
    const std::size_t y_stride = x_stride * target.width;
    Imf::FrameBuffer frame;
    for (std::size_t i = 0; i < target.channels; ++i) {
      if (target.names[i] == nullptr) continue;
      // Make offsets the base pointer by the window's origin, so its top-left sample lands at
      // float i.
      frame.insert(target.names[i],
                   Imf::Slice::Make(Imf::FLOAT, target.image + i, window, x_stride, y_stride));
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
  } catch (const std::exception& failure) {
    if (stream.ran_out())
      return std::unexpected(ImageError{ErrorKind::Io, ImageFormat::OpenExr, failure.what()});
    return std::unexpected(format_error(ImageFormat::OpenExr, failure.what()));
  }
  return {};
}

}  // namespace vistrel::imaging::detail
