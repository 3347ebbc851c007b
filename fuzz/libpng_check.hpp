#pragma once

// The differential between the imaging layer's PNG routes and libpng, for the decode fuzz targets.

#include <cstdint>
#include <span>

namespace vistrel::fuzz {

// For a PNG input (anything else is passed over): when libpng refuses it, decode, decode_rgba8 and
// decode_rgba8_fitted (shown whole or smaller) refuse it too; when libpng reads it and they show it whole,
// they give libpng's pixels.
// One class of refusal is left out, where the layer differs from libpng on purpose: a file that ends
// before IEND but whose chunks up to the cut make a file libpng reads (LibpngRefusal::EndsEarly) is
// shown, since no pixel of it is lost. Pictures of more than `largest` pixels are not compared. Aborts
// on a difference.
void check_png_against_libpng(std::span<const std::uint8_t> bytes, std::uint64_t largest);

}  // namespace vistrel::fuzz
