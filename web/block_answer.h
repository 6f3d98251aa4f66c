#pragma once
// What a program sees of a web request that is stopped: a short "403 Forbidden" answer whose page
// says why, after which the connection closes (the socket layer puts it in place on the program's
// socket, layer/stream_end.h). Pure; the one source of these pages.
#include <string>

namespace web {

enum class BlockReason { kBlocked, kNotRunning };

// The whole HTTP answer for `reason`.
std::string BlockAnswer(BlockReason reason);

}  // namespace web
