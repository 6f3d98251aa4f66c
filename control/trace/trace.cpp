/*
 * Sends each trace line to the debug trace file and, while the stderr flag is set, to stderr with
 * a "quorin7: " prefix.
 */
#include "control/trace/trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "control/trace/debug_trace.h"

namespace control {
namespace {

std::atomic<bool> stderr_trace{false};
std::mutex stderr_mutex;

}  // namespace

void EnableTrace() { stderr_trace = true; }

bool TraceOn() { return stderr_trace.load(std::memory_order_relaxed) || DebugTraceOpen(); }

void Trace(const std::string& line) {
  DebugTrace(line);
  if (stderr_trace.load(std::memory_order_relaxed)) WriteStderrLine("quorin7: " + line);
}

void WriteStderrLine(std::string_view line) {
  std::lock_guard lock(stderr_mutex);
  // The "%.*s" form prints exactly the view's bytes, which need not end in a zero.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace control
