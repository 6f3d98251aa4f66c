#pragma once
// The layer's long waits come from named constants; only the test build of the layer
// (winorbenix-test-timescale.dll) has a switch that multiplies them by QUORIN7_LAYER_TIME_SCALE,
// so that tests wait seconds where the layer waits minutes.
#include <chrono>

namespace layer {

std::chrono::milliseconds Scaled(std::chrono::milliseconds wait);

}  // namespace layer
