#include "layer/service_session.h"

#include <atomic>
#include <chrono>

#include "layer/ask_control.h"
#include "layer/layer_process.h"
#include "platform/service_request.h"

namespace layer {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> unfiltered{false};
// When the service was last asked (Clock ticks; 0: never).
std::atomic<Clock::rep> asked_at{0};

}  // namespace

bool UserUnfiltered() {
  if (unfiltered) return true;
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep last = asked_at.load();
  if (last != 0 && Clock::duration(now - last) < std::chrono::milliseconds(kControlGraceMs)) return false;
  // One thread asks; the others go on waiting for the control program meanwhile.
  if (!asked_at.compare_exchange_strong(last, now)) return false;
  const auto answer = platform::AskServiceForSession();
  DebugLine("service answer: " +
            (answer ? std::string(platform::SessionAnswerWord(*answer)) : std::string("none")));
  if (answer == platform::SessionAnswer::kUnfiltered) unfiltered = true;
  return unfiltered;
}

}  // namespace layer
