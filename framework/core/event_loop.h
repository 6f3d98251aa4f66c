#pragma once
// How a toolkit's thread blocks while it waits for messages. A thread's queue (thread_queue.h)
// decides what to retrieve next; when nothing is ready it waits by itself (one epoll_wait on its
// set), unless a toolkit backend (GTK on the main thread) installed an event loop implementation:
// that blocks until the queue's wake descriptor becomes readable or a time-out passes, watching
// the descriptor as a source of the toolkit's own loop and serving its toolkit events meanwhile.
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

}  // namespace framework
