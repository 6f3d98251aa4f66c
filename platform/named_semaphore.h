#pragma once
// Semaphores with kernel-object semantics (CreateSemaphore, ReleaseSemaphore,
// WaitForSingleObject), named and shared between processes, or unnamed and local to this process.
//
// A successful wait takes one from the count; Release adds to it and fails, changing nothing,
// when the count would pass the maximum.
//
// Lifetime: a named semaphore exists while some handle, in any process, has it open (see
// named_object.h); when the last one closes, or its process dies, the next Create starts afresh.
//
// Threads: Wait and Release may be called on one handle from any number of threads at once;
// moving, closing and destroying must not overlap them.
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/named_object.h"

namespace platform {

class NamedSemaphore {
 public:
  NamedSemaphore() = default;  // no semaphore: Release fails, Wait returns kFailed

  // Opens the semaphore `name`, or creates it with `initial_count` and `maximum_count` when no
  // process has it open; an existing semaphore keeps its own count and maximum
  // (AlreadyExisted() is true). The counts must satisfy 0 <= initial <= maximum and 0 < maximum
  // even when the semaphore exists. An empty name creates an unnamed semaphore. On failure the
  // handle is invalid (Error()).
  static NamedSemaphore Create(std::string_view name, std::int32_t initial_count,
                               std::int32_t maximum_count);

  bool IsValid() const { return object_.IsValid(); }
  bool AlreadyExisted() const { return object_.AlreadyExisted(); }
  std::error_code Error() const { return object_.Error(); }

  // kSignaled (one taken from the count), or kTimedOut after `timeout_ms` (kInfinite: no limit),
  // or kFailed.
  WaitResult Wait(std::uint32_t timeout_ms) { return object_.Wait(timeout_ms); }
  // Adds `count` (> 0); `previous_count` receives the count before. Fails past the maximum.
  bool Release(std::int32_t count = 1, std::int32_t* previous_count = nullptr);

  void Close() { object_.Close(); }

 private:
  explicit NamedSemaphore(NamedObject object) : object_(std::move(object)) {}

  NamedObject object_;
};

}  // namespace platform
