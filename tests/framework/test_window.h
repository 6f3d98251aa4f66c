#pragma once
// Helpers for the framework's tests: a window whose procedure is a lambda, and a message pump that
// gives up after a while so a broken test fails instead of hanging.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "framework/core/message_loop.h"
#include "framework/core/window.h"

namespace framework_testing {

using framework::LRESULT;
using framework::MSG;

// Handles what `handler` returns a value for; everything else goes to default handling.
class ProbeWindow : public framework::Window {
 public:
  using Handler = std::function<std::optional<LRESULT>(const MSG&)>;
  explicit ProbeWindow(Handler handler = {}) : handler_(std::move(handler)) {}
  ~ProbeWindow() override { DestroyWindow(); }

 protected:
  bool OnWndMsg(const MSG& msg, LRESULT& result) override {
    if (!handler_) return false;
    auto handled = handler_(msg);
    if (handled) result = *handled;
    return handled.has_value();
  }

 private:
  Handler handler_;
};

// Runs the calling thread's loop until `done` holds; false when `limit` passed first. A timer of
// a helper window wakes the loop now and then so the limit is noticed.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  ProbeWindow ticker;
  ticker.Create("");
  ticker.SetTimer(1, 20);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  framework::RunModalLoop([&] {
    timed_out = std::chrono::steady_clock::now() > deadline;
    return timed_out || done();
  });
  return !timed_out && done();
}

}  // namespace framework_testing
