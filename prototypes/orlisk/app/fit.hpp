#pragma once

namespace orlisk {

// The scale at which a w x h image fits into W x H points without being enlarged: min(W/w, H/h, 1).
// Where one ratio is not a number the other one decides; where both are not, the scale is 1.
float fit_scale(float avail_width, float avail_height, float width, float height);

}  // namespace orlisk
