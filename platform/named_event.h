#pragma once
// Events with kernel-object semantics (CreateEvent, OpenEvent, SetEvent, ResetEvent,
// WaitForSingleObject), named and shared between processes, or unnamed and local to this process.
//
// Reset policy: a manual-reset event stays set until Reset and releases every waiter; an
// automatic-reset event releases exactly one waiter per Set and is reset by that release (a Set
// with nobody waiting leaves it set for the next wait).
//
// Lifetime: a named event exists while some handle, in any process, has it open (see
// named_object.h); when the last one closes, or its process dies, the next Create starts a fresh
// event in its own initial state and Open fails. An unnamed event belongs to its one handle.
//
// Threads: Set, Reset and Wait may be called on one handle from any number of threads at once;
// moving, closing and destroying must not overlap them. Create, open, close, Set and a wait on a
// set event take no lock and make no system call beyond waking sleepers.
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/named_object.h"

namespace platform {

class NamedEvent {
 public:
  NamedEvent() = default;  // no event: Set and Reset fail, Wait returns kFailed

  // Opens the event `name`, or creates it with `manual_reset` and `initially_set` when no process
  // has it open; an existing event keeps its own policy and state (AlreadyExisted() is true).
  // An empty name creates an unnamed event. `store`: where a new named event is made
  // (named_object.h). On failure the handle is invalid (Error()).
  static NamedEvent Create(std::string_view name, bool manual_reset, bool initially_set,
                           ObjectStore store = ObjectStore::kTable);
  // Opens the event only when some process has it open.
  static NamedEvent Open(std::string_view name);

  bool IsValid() const { return object_.IsValid(); }
  bool AlreadyExisted() const { return object_.AlreadyExisted(); }
  std::error_code Error() const { return object_.Error(); }

  bool Set() { return object_.Set(); }
  bool Reset() { return object_.Reset(); }
  // kSignaled, or kTimedOut after `timeout_ms` (kInfinite: no limit), or kFailed.
  WaitResult Wait(std::uint32_t timeout_ms) { return object_.Wait(timeout_ms); }

  void Close() { object_.Close(); }

 private:
  explicit NamedEvent(NamedObject object) : object_(std::move(object)) {}

  NamedObject object_;
};

}  // namespace platform
