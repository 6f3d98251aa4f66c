#pragma once
// What a program sees of a web request that the layer stops: a short "403 Forbidden" answer whose
// page says why, after which the connection closes (put in place by stream_end.h). Pure.
#include <string>

namespace layer {

enum class BlockReason { kBlocked, kNotRunning };

// The whole HTTP answer for `reason`.
std::string BlockAnswer(BlockReason reason);

}  // namespace layer
