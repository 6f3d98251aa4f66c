#pragma once
// One request of the socket layer to the control program, exactly as the layer makes it:
// create the event "Layer->SSEvent->PID->N", find the window "StateServer", send WM_COPYDATA
// (text form "PID TEXT" with dwData = N, or a 304-byte connection record with dwData = 0), wait
// for the event, ask for the verdict with 0x8011 (wParam = PID, lParam = N) and, after the interim
// verdict 7, wait and ask once more.
//
// Threads: independent exchanges may run on any number of threads at once.
//
// Both the socket layer (winorbenix.dll) and the layer-client command speak the protocol through
// this one client, so the two cannot drift apart.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control/core/layer_request.h"
#include "framework/core/message.h"

namespace outside {

enum class ExchangeOutcome { kAllowed, kBlocked, kRefused, kTimedOut, kNoWindow, kEventFailed };

struct LayerExchangeRequest {
  std::string pid_text;          // as written before the blank (text form) and in the event name
  std::int32_t request_number = 1;
  std::optional<std::string> text;                 // text form
  std::optional<control::ConnectionRecord> record;  // record form (pid and number filled in)
  std::uint32_t timeout_ms = 130000;                // each wait on the event
  // After the interim verdict 7 the user is being asked: wait for the final verdict as long as
  // the control program's window lives instead of `timeout_ms`.
  bool wait_while_asking = false;
  // The "StateServer" window when the caller has found it already; 0: found by title.
  framework::HWND window = 0;
};

struct LayerExchangeResult {
  ExchangeOutcome outcome = ExchangeOutcome::kRefused;
  std::int64_t accepted = 0;        // the WM_COPYDATA result
  std::int32_t final_verdict = 0;   // the last verdict read
  std::chrono::microseconds latency{0};  // from the send to the final verdict
};

// Runs the exchange; `step` (when set) receives a line for each step taken.
LayerExchangeResult RunLayerExchange(const LayerExchangeRequest& request,
                                     const std::function<void(const std::string&)>& step = {});

// "GET /path HTTP/1.1\r\nHost: host\r\n\r\n" for an http:// address; nothing when it is not one.
std::optional<std::string> WebRequestText(const std::string& url);

}  // namespace outside
