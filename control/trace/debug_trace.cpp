/*
 * Holds the single process-wide trace file behind one mutex and writes timestamped,
 * password-masked lines into it. The file is either opened by path, or replaced by a hold state
 * that queues lines until a descriptor is attached; every open, hold or attach first closes
 * whatever was there. The atomic flag mirrors the guarded state so DebugTrace can skip all
 * formatting without taking the lock.
 */
#include "control/trace/debug_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "protocol/wire.h"

namespace control {
namespace {

std::mutex trace_mutex;
std::FILE* trace_file = nullptr;  // guarded by trace_mutex
bool holding = false;             // guarded by trace_mutex
std::deque<std::string> held;     // guarded by trace_mutex
// Whether trace_file is open or lines are held, readable without the lock: lines are built only
// while it is.
std::atomic<bool> trace_open{false};

// Local time as strftime formats it with `format`.
std::string LocalTime(const char* format, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  // strftime returns 0 when the text does not fit in 64 bytes, which gives an empty string; the
  // two formats used here stay far below that.
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

void WriteLocked(const std::string& line) {
  std::fputs(line.c_str(), trace_file);
  std::fputc('\n', trace_file);
  std::fflush(trace_file);
}

// Resets to the closed state with no file, no holding and no held lines, so each state change
// starts clean.
void CloseLocked() {
  if (trace_file) std::fclose(trace_file);
  trace_file = nullptr;
  holding = false;
  held.clear();
  trace_open = false;
}

std::string Header(std::string_view header) {
  return std::string(header) + LocalTime("%Y-%m-%d %H:%M:%S", std::chrono::system_clock::now());
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is lowered, so the prefix must already be lowercase, as "pass=" is.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

struct VerdictWord {
  std::int32_t verdict;
  const char* word;
};
constexpr VerdictWord kVerdictWords[] = {
    {protocol::kVerdictBlock, "block"},
    {protocol::kVerdictAllow, "allow"},
    {protocol::kVerdictAllowAfterQuery, "allow after query"},
    {protocol::kVerdictAsking, "asking"},
};

}  // namespace

bool OpenDebugTrace(const std::string& path, std::string_view header) {
  std::lock_guard lock(trace_mutex);
  CloseLocked();
  trace_file = std::fopen(path.c_str(), "a");
  if (!trace_file) return false;
  trace_open = true;
  WriteLocked(Header(header));
  return true;
}

void HoldDebugTrace() {
  std::lock_guard lock(trace_mutex);
  CloseLocked();
  // trace_open is set while no file is open so that DebugTrace still builds its lines and queues
  // them.
  holding = true;
  trace_open = true;
}

bool AttachDebugTrace(platform::UniqueFd file, std::string_view header) {
  std::lock_guard lock(trace_mutex);
  std::deque<std::string> lines;
  // The held lines are swapped out before CloseLocked clears them; if fdopen then fails they are
  // dropped and the trace stays closed.
  lines.swap(held);
  CloseLocked();
  trace_file = fdopen(file.get(), "a");
  if (!trace_file) return false;
  // Released only after fdopen succeeds, since from then on the stream owns the descriptor and
  // fclose closes it.
  file.release();
  trace_open = true;
  WriteLocked(Header(header));
  for (const std::string& line : lines) WriteLocked(line);
  return true;
}

void CloseDebugTrace() {
  std::lock_guard lock(trace_mutex);
  CloseLocked();
}

bool DebugTraceOpen() { return trace_open.load(std::memory_order_relaxed); }

void DebugTrace(std::string_view line) {
  if (!DebugTraceOpen()) return;
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d ", static_cast<int>(millis));
  std::string text = LocalTime("%H:%M:%S", now) + fraction + MaskPasswords(line);
  std::lock_guard lock(trace_mutex);
  if (trace_file) {
    WriteLocked(text);
  } else if (holding) {
    held.push_back(std::move(text));
    if (held.size() > kHeldTraceLines) held.pop_front();
  }
}

std::string MaskPasswords(std::string_view line) {
  constexpr std::string_view kKey = "pass=";
  std::string masked;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!StartsWithIgnoringCase(line.substr(i), kKey)) {
      masked.push_back(line[i++]);
      continue;
    }
    // The key keeps its original case, one "*" replaces the value, and scanning resumes at the
    // stopping character; for example "a=1&Pass=xy&b=2" becomes "a=1&Pass=*&b=2".
    masked.append(line.substr(i, kKey.size())).push_back('*');
    i += kKey.size();
    while (i < line.size() && line[i] != '&' && line[i] != ' ' && line[i] != '\t') ++i;
  }
  return masked;
}

std::string TraceUrl(std::string_view url) {
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, query)) + "?...";
}

std::string VerdictTraceLine(std::int32_t verdict, std::string_view subject, std::string_view how,
                             std::string_view event_name) {
  std::string word = "unknown";
  for (const VerdictWord& entry : kVerdictWords) {
    // There is no break, so the last matching entry wins, and a verdict found in no entry keeps
    // "unknown".
    if (entry.verdict == verdict) word = entry.word;
  }
  std::string line = "verdict " + std::to_string(verdict) + " (" + word + ") for ";
  line.append(subject.empty() ? std::string_view("(nothing matched)") : subject);
  line.append(" by ").append(how).append(" [").append(event_name).append("]");
  return line;
}

}  // namespace control
