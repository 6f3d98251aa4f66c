#include "platform/adaptive_spin.h"

#include <sched.h>

#include <algorithm>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t Now() { return std::chrono::nanoseconds(Clock::now().time_since_epoch()).count(); }

}  // namespace

bool AdaptiveSpin::Spin(const std::function<bool()>& ready, Clock::time_point deadline) {
  const std::int64_t max_ns = std::chrono::nanoseconds(kMaxSpin).count();
  const std::int64_t stored = budget_ns_.load(std::memory_order_relaxed);
  std::int64_t budget = stored;
  // A probe spins the whole budget: a shorter one could only see an answer from a partner that is
  // spinning itself, and two sides that both stopped spinning would never find out that spinning
  // pays again.
  if (budget == 0 && waits_.fetch_add(1, std::memory_order_relaxed) % 16 == 0) budget = max_ns;
  if (budget == 0) return ready();

  const std::int64_t start = Now();
  const std::int64_t end =
      std::min(std::chrono::nanoseconds(deadline.time_since_epoch()).count(), start + budget);
  for (;;) {
    if (ready()) {
      // Paid off: double the budget (and leave room for an answer twice as late as this one), so
      // that a miss now and then (the long pause between two requests) does not wear it away.
      const std::int64_t took = Now() - start;
      budget_ns_.store(std::clamp<std::int64_t>(2 * std::max(budget, took), 0, max_ns), std::memory_order_relaxed);
      return true;
    }
    const std::int64_t now = Now();
    if (now >= end) break;
    if (now < no_yield_until_ns_.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 64; ++i) __builtin_ia32_pause();
      continue;
    }
    sched_yield();
    // A yield that took longer than a whole spin gave the CPU to other programs for a time slice:
    // while they compete for it, looking again costs less than yielding.
    if (Now() - now > kSlowYield.count())
      no_yield_until_ns_.store(Now() + std::chrono::nanoseconds(kNoYieldAfterSlowYield).count(),
                               std::memory_order_relaxed);
  }
  // Spent in vain: halve it, down to nothing.
  budget_ns_.store(stored < 1000 ? 0 : stored / 2, std::memory_order_relaxed);
  return false;
}

}  // namespace platform
