#pragma once
// Asking the resident control program about one connection or one request text, by the layer
// protocol (protocol/exchange.h), and turning its answer into what the layer does:
//   kPass        verdict 1, 2 or any rule action other than 0; or the request was refused
//                (result 0: the call goes on unjudged); or this process is one of the system's own
//                programs (it serves titled windows of the machine root, as the control program
//                does; the control program refuses requests of its own process anyway; on the
//                installed machine: it runs as root or as the service's user); or, on the
//                installed machine, the service says that the process's user is not filtered.
//   kBlock       verdict 0 (after 7 the final verdict counts: the wait lasts while the user is
//                being asked in the blocked-site dialog).
//   kNoControl   no control program answered: no "StateServer" window even after waiting up to
//                kControlGraceMs for one to come up (counted from the first miss, so only the
//                start of a session waits), its window went away, or no verdict came in time.
//                FailOpen() tells what an administrator chose for that case.
//
// Each wait on the layer's event lasts kVerdictTimeoutMs, longer than the control program's own
// waits (its login wait is 120 s). Thread-safe; the calling thread must be inside the layer's
// re-entrancy guard, since the exchange's own traffic must not be judged.
#include <cstdint>
#include <string>

namespace layer {

enum class Answer { kPass, kBlock, kNoControl };

inline constexpr std::uint32_t kVerdictTimeoutMs = 130000;
inline constexpr std::uint32_t kControlGraceMs = 5000;

// Record form: the program's path, the dotted IPv4 address and the port.
Answer AskAboutConnection(const std::string& address, std::uint16_t port);
// Text form: the request text.
Answer AskAboutText(const std::string& text);

// The DWORD setting LAYER_FAIL_OPEN (non-zero: pass everything while no control program answers);
// never on the installed machine, whose registry the layer does not read.
bool FailOpen();

}  // namespace layer
