#pragma once
// How a thread blocks while it waits for messages. A thread's queue (thread_queue.h) decides what
// to retrieve next; when nothing is ready it asks its event loop implementation to block until the
// queue's wake descriptor becomes readable or a time-out passes. The plain implementation polls
// that one descriptor; a toolkit backend (GTK on the main thread) watches the same descriptor as a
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

// Blocks in poll() on the wake descriptor alone. The default for every thread.
class PollEventLoop final : public EventLoopImplementation {
 public:
  void Wait(int wake_fd, std::optional<std::chrono::milliseconds> timeout) override;
};

}  // namespace framework
