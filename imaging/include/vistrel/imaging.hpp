#pragma once

// The imaging layer: format recognition by content, one decoder per format under a pixel budget,
// conversion to RGBA8, sRGB premultiplication, EXIF orientation and down-scaling.
#include <vistrel/imaging/convert.hpp>
#include <vistrel/imaging/cores.hpp>
#include <vistrel/imaging/decode.hpp>
#include <vistrel/imaging/error.hpp>
#include <vistrel/imaging/format.hpp>
#include <vistrel/imaging/image.hpp>
#include <vistrel/imaging/orientation.hpp>
#include <vistrel/imaging/pixel_buffer.hpp>
#include <vistrel/imaging/resize.hpp>
#include <vistrel/imaging/spare_blocks.hpp>
