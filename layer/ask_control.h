#pragma once
// Asking the resident control program about one connection or one request text, by the layer
// protocol (protocol/exchange.h), and what its answer means for the layer:
//   kPass        verdict 1, 2 or any rule action other than 0; or this process is one of the
//                system's own programs (it serves titled windows of the machine root, as the
//                control program does, which refuses requests of its own process anyway; on the
//                installed machine: it runs as root or as the service's user); or, on the
//                installed machine, the service says that the process's user is not filtered.
//   kBlock       verdict 0 (after 7 the final verdict counts: the wait lasts while the user is
//                being asked in the blocked-site dialog).
//   kNoControl   no control program answered: no "StateServer" window even after waiting up to
//                kControlGraceMs for one to come up (counted from the first miss, so only the
//                start of a session waits), its window went away, no verdict came in time, or it
//                refused the request. The layer sends only texts the control program takes, from
//                a process that is not its own, so a refusal (nobody can log in, no worker, the
//                login wait ended) is a failure of the control program, not an open door.
//                FailOpen() tells what an administrator chose for that case.
//
// Every wait is bounded: the acceptance and each wait for the verdict last at most
// kVerdictTimeoutMs (longer than the control program's own login wait of 120 s), except while the
// user is being asked in the blocked-site dialog, which lasts as long as the control program
// lives. An Asking made for a non-blocking socket waits at most kNonBlockingWaitMs in all and may
// then be finished by another thread.
//
// Thread-safe; the calling thread must be inside the layer's guard (layer_guard.h), since the
// exchange's own traffic must not be judged.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/exchange.h"

namespace layer {

enum class Answer { kPass, kBlock, kNoControl };

inline constexpr std::uint32_t kVerdictTimeoutMs = 130000;
inline constexpr std::uint32_t kControlGraceMs = 5000;
// How long a non-blocking socket's call may wait for its verdict before the layer lets it return
// and finishes the question on a thread of its own: long enough for a verdict the control program
// knows at once, short enough not to hold up a browser's other connections.
inline constexpr std::uint32_t kNonBlockingWaitMs = 10;

class Asking {
 public:
  // Record form: the program's path, the dotted IPv4 address and the port. Text form: the text.
  // `bounded`: wait at most kNonBlockingWaitMs; else until the question is answered.
  static Asking AboutConnection(const std::string& address, std::uint16_t port, bool bounded);
  static Asking AboutText(const std::string& text, bool bounded);

  bool Answered() const { return answer_.has_value(); }
  Answer answer() const { return *answer_; }
  // Waits for the answer within the layer's limits (on the thread that finishes the question).
  void Finish();

 private:
  explicit Asking(protocol::ExchangeRequest request) : request_(std::move(request)) {}
  void Begin(bool bounded);

  protocol::ExchangeRequest request_;
  std::optional<protocol::Exchange> exchange_;
  std::optional<Answer> answer_;
};

// The DWORD setting LAYER_FAIL_OPEN (non-zero: pass everything while no control program answers);
// never on the installed machine, whose registry the layer does not read.
bool FailOpen();

}  // namespace layer
