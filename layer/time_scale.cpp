/*
 * Returns a wait unchanged or, in builds with the scale switch, multiplied by a positive factor
 * read once from the environment (a missing, zero, negative or unreadable value gives 1).
 */
#include "layer/time_scale.h"

#include <cstdlib>

namespace layer {

std::chrono::milliseconds Scaled(std::chrono::milliseconds wait) {
#ifdef Q7_LAYER_TIME_SCALE_SWITCH
  static const double scale = [] {
    const char* text = secure_getenv("QUORIN7_LAYER_TIME_SCALE");
    const double read = text ? std::atof(text) : 1.0;
    return read > 0 ? read : 1.0;
  }();
  // The product is truncated: 60000 ms at 0.001 gives 60 ms.
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(wait.count()) * scale));
#else
  return wait;
#endif
}

}  // namespace layer
