#pragma once
// The debug trace file: while it is open, the program's decision points append one line each
// (DebugTrace) to the file the user chose for the debug switch (debug_switch.h).
//
// File form: each opening appends a header line, the given header text followed by the local date
// and time ("Debug File Started: 2026-12-12 17:59:03"); every later line starts with the time of
// day to the millisecond and a blank. Lines are appended (an existing file keeps its content) and
// flushed one by one, so a crash loses nothing already traced.
//
// What lines may hold: never a password or the user's query fragment. Callers trace user names,
// event names, verdicts and the site decided on; TraceUrl cuts a web address's query part, and
// DebugTrace masks any "pass=" value (ASCII case-insensitive) that reaches it all the same.
//
// A program that may not open the file by its path itself (the control program run for another
// user, whose file is opened by the person's session program) holds the trace's lines in memory
// until the file arrives (HoldDebugTrace, AttachDebugTrace): the most recent kHeldTraceLines.
//
// Threads: every function is thread-safe; workers trace while the main thread switches the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace control {

inline constexpr std::size_t kHeldTraceLines = 1000;

// Opens `path` for appending and writes the header line; a file already open is closed first.
// False (and no trace) when the file cannot be opened.
bool OpenDebugTrace(const std::string& path, std::string_view header);
// Closes a file that is open and holds the lines from now on, until AttachDebugTrace.
void HoldDebugTrace();
// Traces into `file` (open for appending) from now on: the header line, then the lines held.
// False (and no trace) when it cannot be used.
bool AttachDebugTrace(platform::UniqueFd file, std::string_view header);
void CloseDebugTrace();
// Whether lines are traced (the file is open, or its lines are held). One atomic load: callers
// check it before building a line.
bool DebugTraceOpen();

// Appends one line (with its time) when the trace is open, or holds it; otherwise nothing, and
// nothing is formatted.
void DebugTrace(std::string_view line);

// `line` with every "pass=" value (up to "&", a blank or the end) replaced by "*".
std::string MaskPasswords(std::string_view line);

// A web address as traced: the part before any "?" (a query may carry secrets), with "?..."
// marking that something was cut.
std::string TraceUrl(std::string_view url);

// The verdict line of one request: "verdict N (word) for SUBJECT by HOW [EVENT]", where the word is
// allow, block, asking or allow after query.
std::string VerdictTraceLine(std::int32_t verdict, std::string_view subject, std::string_view how,
                             std::string_view event_name);

}  // namespace control
