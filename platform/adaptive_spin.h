#pragma once
// A short spin before a thread blocks for something another process is about to do.
//
// Blocking and being woken costs a wake-up of this thread's CPU, and when the two processes run
// on different CPUs, one of each side for every hand-over; an answer that comes within some tens
// of microseconds is cheaper to catch by looking again. Each spin looks, then yields the CPU
// (sched_yield, so a partner on the same CPU can run and answer), for at most the policy's current
// budget, never more than kMaxSpin. A yield that took longer than kSlowYield handed the CPU to
// other programs for a time slice (they compete for it): for kNoYieldAfterSlowYield the spins of
// the policy then only pause between looks.
//
// The budget adapts to whether spinning paid off lately: it doubles (up to kMaxSpin) when an
// answer came within the spin and halves when it did not, down to nothing; a spin that cannot pay
// off (the answer comes from a person or from the network) soon costs almost nothing. Even then
// every 16th wait spins the whole kMaxSpin, to notice when spinning would pay again: a partner
// that sleeps too takes a wake-up to answer, which a short look would never see. An idle program never spins:
// only a wait spins, once, before it blocks.
//
// Thread-safe; one policy is shared by the waits of one kind in a process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class AdaptiveSpin {
 public:
  static constexpr std::chrono::microseconds kMaxSpin{50};

  // Spins until `ready()` holds, the budget is spent or `deadline` passes; true when ready() held.
  bool Spin(const std::function<bool()>& ready,
            std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  static constexpr std::chrono::seconds kNoYieldAfterSlowYield{1};
  // Longer than a partner takes to answer, shorter than a time slice of a program competing for
  // the CPU.
  static constexpr std::chrono::nanoseconds kSlowYield{500000};

  std::atomic<std::int64_t> budget_ns_{std::chrono::nanoseconds(kMaxSpin).count()};
  std::atomic<std::uint32_t> waits_{0};
  std::atomic<std::int64_t> no_yield_until_ns_{0};  // steady clock
};

}  // namespace platform
