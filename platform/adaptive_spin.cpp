#include "platform/adaptive_spin.h"

#include <sched.h>

#include <algorithm>

namespace platform {

bool AdaptiveSpin::Spin(const std::function<bool()>& ready, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const std::int64_t max_ns = std::chrono::nanoseconds(kMaxSpin).count();
  const std::int64_t stored = budget_ns_.load(std::memory_order_relaxed);
  std::int64_t budget = stored;
  if (budget == 0 && waits_.fetch_add(1, std::memory_order_relaxed) % 16 == 0)
    budget = std::chrono::nanoseconds(kProbe).count();
  if (budget == 0) return ready();

  const auto start = Clock::now();
  const auto end = std::min(deadline, start + std::chrono::nanoseconds(budget));
  for (;;) {
    if (ready()) {
      // Paid off: leave room for an answer twice as late as this one.
      const std::int64_t took = std::chrono::nanoseconds(Clock::now() - start).count();
      budget_ns_.store(std::clamp<std::int64_t>(std::max(budget, 2 * took), 0, max_ns), std::memory_order_relaxed);
      return true;
    }
    if (Clock::now() >= end) break;
    sched_yield();
  }
  // Spent in vain: halve it, down to nothing.
  budget_ns_.store(stored < 1000 ? 0 : stored / 2, std::memory_order_relaxed);
  return false;
}

}  // namespace platform
