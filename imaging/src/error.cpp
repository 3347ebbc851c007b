/*
 * Builds the one-line message for an ImageError by switching on its kind and adding, where the
 * wording calls for them, the name from format_name and the detail text. An absent format becomes
 * an empty name, which several kinds test to pick a wording that does without it.
 */
#include <vistrel/imaging/error.hpp>

namespace vistrel::imaging {

std::string to_string(const ImageError& error) {
  const std::string name = error.format ? std::string(format_name(*error.format)) : std::string();
  switch (error.kind) {
    case ErrorKind::UnknownFormat:
      return "The image format could not be determined";
    case ErrorKind::UnsupportedFormat:
      return "The image format " + (name.empty() ? std::string("Unknown") : name) + " is not supported";
    case ErrorKind::FormatError:
      // Name and detail can each be missing, which gives four wordings; with both, WebP and
      // "bitstream error" read "Format error decoding WebP: bitstream error".
      if (name.empty()) return error.detail.empty() ? "Format error" : "Format error: " + error.detail;
      if (error.detail.empty()) return "Format error decoding " + name;
      return "Format error decoding " + name + ": " + error.detail;
    case ErrorKind::MemoryLimit:
      return "Memory limit exceeded";
    case ErrorKind::DimensionLimit:
      return "Image size exceeds limit";
    case ErrorKind::UnsupportedColor:
      return "The encoder or decoder for " + name + " does not support the color type `" + error.detail + "`";
    case ErrorKind::UnsupportedFeature:
      if (name.empty()) return "The decoder does not support the format feature " + error.detail;
      return "The decoder for " + name + " does not support the format features " + error.detail;
    case ErrorKind::Io:
      return error.detail;
  }
  return error.detail;
}

}  // namespace vistrel::imaging
