#pragma once
// One request of the socket layer to the control program, the client side of the layer protocol
// (wire.h): find the window, create the request's event (as a file object when the window's
// process is of an earlier build, framework/core/find_window.h), send WM_COPYDATA in the text or
// the record form, wait for the event, ask for the verdict and, after kVerdictAsking, wait and ask
// once more.
//
// Threads: independent exchanges may run on any number of threads at once.
//
// The socket layer (winorbenix.dll), layer-client, the tests and the benchmarks all speak the
// protocol through this one client.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/core/message.h"
#include "platform/named_event.h"
#include "protocol/connection_record.h"

namespace protocol {

enum class ExchangeOutcome { kAllowed, kBlocked, kRefused, kTimedOut, kNoWindow, kEventFailed };

// How long each wait on the event lasts unless the caller says otherwise.
inline constexpr std::uint32_t kDefaultVerdictWaitMs = 130000;

struct ExchangeRequest {
  // Text form: the process id as written before the blank, which also names the event and (read
  // like atoi) is the verdict query's process id; and the request number (dwData).
  std::string pid_text;
  std::int32_t request_number = 1;
  std::optional<std::string> text;  // text form
  // Record form: the record's own process id and request number name the event and the query.
  std::optional<ConnectionRecord> record;
  std::uint32_t timeout_ms = kDefaultVerdictWaitMs;  // each wait on the event
  // After kVerdictAsking the user is being asked: wait for the final verdict as long as the
  // control program's window lives instead of `timeout_ms`.
  bool wait_while_asking = false;
  // The control program's window when the caller has found it already; 0: found by its title.
  framework::HWND window = 0;
};

struct ExchangeResult {
  ExchangeOutcome outcome = ExchangeOutcome::kRefused;
  std::int64_t accepted = 0;             // the WM_COPYDATA result
  bool acceptance_late = false;          // it did not come in time (counted as accepted)
  std::int32_t final_verdict = 0;        // the last verdict read
  std::chrono::microseconds latency{0};  // from the send to the final verdict
};

using ExchangeStep = std::function<void(const std::string&)>;

// Runs the exchange; `step` (when set) receives a line for each step taken.
ExchangeResult RunExchange(const ExchangeRequest& request, const ExchangeStep& step = {});

// An exchange that its caller may leave before the verdict came, for another thread to finish
// (the socket layer on a non-blocking socket: the program's call returns at once, the verdict takes
// effect when it arrives). Start makes the event and sends the request, waiting for the acceptance
// at most `accept_wait_ms`; a send not answered in time counts as accepted (the connection that
// carried it is dropped, and a refusal then ends as a time-out). Wait waits for the verdict.
// Movable; used by one thread at a time.
class Exchange {
 public:
  static Exchange Start(const ExchangeRequest& request, std::uint32_t accept_wait_ms, ExchangeStep step = {});

  // Waits up to `wait_ms` more (platform::kInfinite: until the exchange's own limits); whether the
  // exchange is over.
  bool Wait(std::uint32_t wait_ms);
  bool Over() const { return over_; }
  const ExchangeResult& result() const { return result_; }

 private:
  Exchange() = default;
  void Say(const std::string& line) const;
  void End(ExchangeOutcome outcome);

  ExchangeRequest request_;
  ExchangeStep step_;
  platform::NamedEvent event_;
  framework::WPARAM process_id_ = 0;
  framework::LPARAM request_number_ = 0;
  bool asking_ = false;             // the last verdict read was kVerdictAsking
  std::uint32_t waited_ms_ = 0;     // in the current wait for the event
  std::chrono::steady_clock::time_point started_;
  bool over_ = false;
  ExchangeResult result_;
};

// "GET /path HTTP/1.1\r\nHost: host\r\n\r\n" for an http:// address; nothing when it is not one.
std::optional<std::string> WebRequestText(const std::string& url);

}  // namespace protocol
