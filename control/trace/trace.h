#pragma once
// The control program's trace: lines about start-up, requests and notices, written to stderr while
// the stderr trace is on (EnableTrace: the program's "--verbose" switch or QUORIN7_TRACE=1) and to
// the debug trace file while that is open (debug_trace.h, masked as it says).
//
// When neither is on, a trace costs one check of two flags: a caller on a hot path asks TraceOn()
// before it builds its line. Thread-safe.
#include <string>
#include <string_view>

namespace control {

void EnableTrace();
// Whether some trace reads lines now: the stderr trace or the debug trace file.
bool TraceOn();
void Trace(const std::string& line);

// One whole line on stderr, never interleaved with a trace line of another thread.
void WriteStderrLine(std::string_view line);

}  // namespace control
