#include "app/fit.hpp"
#include <cmath>

namespace orlisk {

float fit_scale(float avail_width, float avail_height, float width, float height) {
  // fmin gives the other operand when one of them is NaN.
  const float s = std::fmin(avail_width / width, avail_height / height);
  if (std::isnan(s)) return 1.0F;
  return std::fmin(s, 1.0F);
}

}  // namespace orlisk
