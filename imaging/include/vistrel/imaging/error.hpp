#pragma once

#include <optional>
#include <string>

#include <vistrel/imaging/format.hpp>

namespace vistrel::imaging {

enum class ErrorKind {
  UnknownFormat,       // no signature matched
  UnsupportedFormat,   // recognised, but there is no decoder (AVIF)
  FormatError,         // damaged or malformed data; detail is the decoder's description, possibly empty
  MemoryLimit,         // the decoded pixels would need more than the budget
  DimensionLimit,      // the decoder refuses the image's dimensions
  UnsupportedColor,    // detail is the colour type's name, such as "Rgb32F"
  UnsupportedFeature,  // detail is the decoder's description of the feature
  Io,                  // a read error inside a decoder (data ending early); detail is its text
};

struct ImageError {
  ErrorKind kind = ErrorKind::FormatError;
  std::optional<ImageFormat> format;  // the format the failure belongs to, when the decoder names one
  std::string detail;
};

// The failure text, word for word, as it follows "Decode failed: ":
//   UnknownFormat       "The image format could not be determined"
//   UnsupportedFormat   "The image format Avif is not supported"
//   FormatError         "Format error decoding Png: <detail>", "Format error decoding Png", "Format error"
//   MemoryLimit         "Memory limit exceeded"
//   DimensionLimit      "Image size exceeds limit"
//   UnsupportedColor    "The encoder or decoder for Png does not support the color type `<detail>`"
//   UnsupportedFeature  "The decoder for Dds does not support the format features <detail>", or without a
//                       format "The decoder does not support the format feature <detail>"
//   Io                  "<detail>"
std::string to_string(const ImageError& error);

}  // namespace vistrel::imaging
