#include "platform/object_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/adaptive_spin.h"
#include "platform/object_step_hook.h"

namespace platform {
namespace {

// Compare-and-swap retries before an operation gives up on a count that keeps changing under it
// (only garbage written in a loop by another process does that).
constexpr int kMaxRetries = 1000;

// One policy for every event and semaphore wait of the process.
AdaptiveSpin& WaitSpin() {
  static auto* spin = new AdaptiveSpin();
  return *spin;
}

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return reinterpret_cast<std::uint32_t*>(&word);
}

int ClampToInt(std::int64_t n) { return n > INT_MAX ? INT_MAX : n < 1 ? 1 : static_cast<int>(n); }

}  // namespace

timespec MonotonicDeadline(std::uint32_t timeout_ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

void ObjectSignal::Init(std::int64_t initial_count, std::int64_t maximum_count, bool consume) {
  count.store(initial_count, std::memory_order_relaxed);
  maximum = maximum_count;
  wake.store(0, std::memory_order_relaxed);
  waiters.store(0, std::memory_order_relaxed);
  consume_on_wait = consume ? 1 : 0;
}

bool ObjectSignal::TryTake() {
  std::int64_t current = count.load();
  for (int retry = 0; current > 0 && retry < kMaxRetries; ++retry) {
    if (consume_on_wait == 0) return true;
    ObjectStep();
    if (count.compare_exchange_weak(current, current - 1)) return true;
  }
  return false;
}

WaitResult ObjectSignal::Wait(std::uint32_t timeout_ms, bool shared) {
  if (TryTake()) return WaitResult::kSignaled;
  if (timeout_ms == 0) return WaitResult::kTimedOut;
  const auto spin_deadline = timeout_ms == kInfinite
                                 ? std::chrono::steady_clock::time_point::max()
                                 : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (WaitSpin().Spin([this] { return TryTake(); }, spin_deadline)) return WaitResult::kSignaled;

  const bool limited = timeout_ms != kInfinite;
  const timespec deadline = limited ? MonotonicDeadline(timeout_ms) : timespec{};
  const int op = shared ? FUTEX_WAIT_BITSET : FUTEX_WAIT_BITSET_PRIVATE;
  for (;;) {
    // Registered before looking at the count once more: a setter that raises the count after
    // this look sees the registration and changes `wake`, so the sleep below cannot miss it.
    const std::uint32_t seen = wake.load();
    ObjectStep();
    waiters.fetch_add(1);
    if (TryTake()) {
      ObjectStep();
      waiters.fetch_sub(1);
      return WaitResult::kSignaled;
    }
    const long rc = syscall(SYS_futex, FutexWord(wake), op, seen, limited ? &deadline : nullptr, nullptr,
                            FUTEX_BITSET_MATCH_ANY);
    const bool timed_out = rc != 0 && errno == ETIMEDOUT;
    ObjectStep();
    waiters.fetch_sub(1);
    if (TryTake()) return WaitResult::kSignaled;
    if (timed_out) return WaitResult::kTimedOut;
  }
}

void ObjectSignal::Wake(std::int64_t how_many, bool shared) {
  if (waiters.load() == 0) return;
  ObjectStep();
  wake.fetch_add(1);
  syscall(SYS_futex, FutexWord(wake), shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, ClampToInt(how_many), nullptr,
          nullptr, 0);
}

void ObjectSignal::Set(bool shared) {
  ObjectStep();
  count.exchange(maximum);
  // Sleepers are woken even when the count was already at the maximum: a setter killed before its
  // wake may have left them asleep.
  Wake(consume_on_wait != 0 ? maximum : INT_MAX, shared);
}

void ObjectSignal::Reset() {
  ObjectStep();
  count.store(0);
}

bool ObjectSignal::Add(std::int64_t n, std::int64_t* previous, bool shared) {
  if (n <= 0) return false;
  std::int64_t current = count.load();
  for (int retry = 0; retry < kMaxRetries; ++retry) {
    std::int64_t next = 0;
    if (__builtin_add_overflow(current, n, &next) || next > maximum) return false;
    ObjectStep();
    if (count.compare_exchange_weak(current, next)) {
      if (previous) *previous = current;
      Wake(consume_on_wait != 0 ? n : INT_MAX, shared);
      return true;
    }
  }
  return false;
}

}  // namespace platform
