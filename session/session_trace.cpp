/*
 * Writes trace lines to stderr with the program's prefix once enabled; the flag is atomic for any
 * thread.
 */
#include "session/session_trace.h"

#include <atomic>
#include <cstdio>

namespace session {
namespace {
std::atomic<bool> enabled{false};
}  // namespace

void EnableTrace() { enabled = true; }

void Trace(const std::string& line) {
  if (enabled) std::fprintf(stderr, "quorin7-session: %s\n", line.c_str());
}

}  // namespace session
