#pragma once
// What a program sees of a web request that the layer stops: a short "403 Forbidden" answer whose
// page says why, after which the connection closes. The descriptor keeps its number, its
// non-blocking and close-on-exec flags; behind it the real connection is replaced by a local
// socket that holds the answer (so the request never reaches the server).
#include <string>

namespace layer {

enum class BlockReason { kBlocked, kNotRunning };

// The whole HTTP answer for `reason`.
std::string BlockAnswer(BlockReason reason);

// Puts the answer behind `fd`; false (nothing changed) when that cannot be done.
bool AnswerInstead(int fd, BlockReason reason);

}  // namespace layer
