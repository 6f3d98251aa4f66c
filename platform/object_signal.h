#pragma once
// The state of an event or semaphore, changed only with atomic operations, and the waits on it:
// a count (0..maximum), whether a successful wait takes one from it, and a futex word on which
// waiters sleep. It lives in ordinary memory for an unnamed object and in the session's object
// table (object_table.h) for a named one; the operations are the same, only the futex is
// process-private in the first case.
//
// No lock is ever taken, so a process killed in the middle of an operation blocks nobody: the
// count is always one that some operation left. One thing can be lost: a setter killed between
// raising the count and waking sleepers leaves them asleep until the next Set or Add, which wakes
// them whenever anyone is registered as sleeping. A killed sleeper leaves its registration behind,
// which only costs later signals a futex wake.
//
// In the table the state can be written by any process of the session, garbage included: every
// loop here is bounded, and garbage can only make the object's own answers wrong.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform {

enum class WaitResult { kSignaled, kTimedOut, kFailed };

struct ObjectSignal {
  std::atomic<std::int64_t> count;
  std::int64_t maximum;                // set before the object is published, fixed afterwards
  std::atomic<std::uint32_t> wake;     // futex word: changes when sleepers must look again
  std::atomic<std::uint32_t> waiters;  // registered sleepers
  std::uint32_t consume_on_wait;       // nonzero: a successful wait takes one from the count

  void Init(std::int64_t initial_count, std::int64_t maximum_count, bool consume);

  // Waits until the count is positive (kInfinite: no limit; 0: only looks), taking one from it
  // when the object consumes on wait. `shared`: the state is in memory shared with other
  // processes. Spins briefly first (adaptive_spin.h).
  WaitResult Wait(std::uint32_t timeout_ms, bool shared);
  // Raises the count to the maximum and wakes the waiters that can now succeed.
  void Set(bool shared);
  void Reset();
  // Adds `n` (> 0); fails, changing nothing, when the count would pass the maximum.
  bool Add(std::int64_t n, std::int64_t* previous, bool shared);

 private:
  bool TryTake();
  void Wake(std::int64_t how_many, bool shared);
};

// Time-out value that waits without limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// The CLOCK_MONOTONIC time `timeout_ms` from now: the absolute deadline FUTEX_WAIT_BITSET takes, so
// that a wait woken early and resumed keeps its limit.
timespec MonotonicDeadline(std::uint32_t timeout_ms);

}  // namespace platform
