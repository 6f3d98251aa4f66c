#pragma once
// How a thread blocks while it waits for messages. A thread's queue (thread_queue.h) decides what
// to retrieve next; when nothing is ready it asks its event loop implementation to block until the
// queue's wake descriptor becomes readable or a time-out passes. The headless backend polls that
// one descriptor; a toolkit backend (GTK on the main thread) watches the same descriptor as a
// source of its own loop and keeps serving its toolkit events meanwhile.
//
// An implementation belongs to one thread and is only called on it.
#include <chrono>
#include <memory>
#include <optional>

namespace framework {

class EventLoopImplementation {
 public:
  virtual ~EventLoopImplementation() = default;
  // Returns when `wake_fd` is readable, when `timeout` has passed (nullopt: no limit), or earlier
  // (a spurious return is allowed: the caller checks its queue again).
  virtual void Wait(int wake_fd, std::optional<std::chrono::milliseconds> timeout) = 0;
};

// The implementation every thread's queue starts with: blocking on the wake descriptor alone,
// as threads do that no toolkit drives. Defined by the headless backend
// (backend/headless/poll_event_loop.h); a toolkit replaces it on its own thread
// (ThreadQueue::SetEventLoop).
std::unique_ptr<EventLoopImplementation> MakeThreadEventLoop();

}  // namespace framework
