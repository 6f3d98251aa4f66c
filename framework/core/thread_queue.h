#pragma once
// A thread's message queue. Every thread that creates a window or waits for messages has one,
// created on first use; it holds the messages sent to the thread's windows by other threads and
// processes (SendMessage), the posted ones (PostMessage), the WM_QUIT request and the thread's
// timers.
//
// Retrieval follows Windows: messages sent to the thread are handled first and whenever the thread
// waits (its loop, a modal loop, its own pending SendMessage); then posted messages in order; then
// WM_QUIT; then WM_TIMER of a due timer (generated on demand, so at most one per timer is pending).
//
// The queue is woken through one descriptor (wake_fd(), an epoll set holding an eventfd and any
// extra sources such as the cross-process endpoint), so a toolkit loop can watch it as one source.
//
// Threads: the "any thread" members may be called from every thread; the "owner thread" members
// only on the thread the queue belongs to. Lifetime: the queue is shared; when its thread ends it
// stops accepting work, answers waiting sends with 0 and drops its posted messages and timers.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "framework/core/event_loop.h"
#include "framework/core/message.h"

namespace framework {

// A message sent to a window of another thread or process, waiting in the owner's queue.
struct SentMessage {
  MSG msg;
  // WM_COPYDATA from another process: the receiver's own copy of the payload. While the handler
  // runs, lParam points at a COPYDATASTRUCT over these bytes.
  std::optional<std::vector<std::byte>> copy_data;
  ULONG_PTR copy_data_tag = 0;
  // Called exactly once with the result: on the owner thread after the handler ran, or with 0 when
  // the owner thread ended first.
  std::function<void(LRESULT)> reply;
};

class ThreadQueue {
 public:
  // The calling thread's queue, created on first use.
  static std::shared_ptr<ThreadQueue> Current();
  // The calling thread's queue, or null when it has none (nothing is created).
  static ThreadQueue* CurrentIfExists();

  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue();

  // --- any thread ---
  // Queue a posted message; false when the owner thread has ended.
  bool Post(const MSG& msg);
  // Queue a sent message; false (and `reply` is not called) when the owner thread has ended.
  bool Send(std::shared_ptr<SentMessage> message);
  // Starts or restarts the timer (hwnd, id) with a period of `ms` (at least 10) from now.
  void SetTimer(HWND hwnd, UINT_PTR id, UINT ms);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  void KillTimers(HWND hwnd);
  // Watches `fd` (readable or hung up) in this queue's wait; `on_ready` then runs on the owner
  // thread. The caller keeps `fd` open until RemoveSource.
  void AddSource(int fd, std::function<void()> on_ready);
  void RemoveSource(int fd);
  void Wake();
  std::thread::id owner_thread() const { return owner_; }
  // Readable whenever the queue may have work.
  int wake_fd() const { return epoll_fd_; }

  // --- owner thread only ---
  void PostQuit(int exit_code);
  // Handles every sent message waiting now (and those arriving meanwhile); true if any was.
  bool HandleSentMessages();
  enum class Next { kMessage, kQuit, kStopped, kEmpty };
  // The next posted message, WM_QUIT or WM_TIMER, handling sent messages on the way. With `wait`
  // it blocks until one is there or `stop` (checked after each batch of sent messages) holds;
  // without, it returns kEmpty when nothing is ready.
  Next GetNext(MSG& msg, bool wait, const std::function<bool()>& stop = {});
  // Blocks until there may be work (at most `timeout_ms`; -1: no limit), then runs ready
  // sources. Used while the thread waits for a SendMessage reply: it bypasses the event loop
  // implementation, so no toolkit input is handled then (on Windows, too, only sent messages are).
  void WaitForSignal(int timeout_ms = -1);
  // Runs ready sources and resets the wake signal without blocking.
  void Drain();
  // Replaces how this thread blocks (a toolkit backend on its thread). Without one the queue
  // waits itself: one epoll_wait both sleeps and hands over what is ready, in batches, and after
  // work it looks again briefly before sleeping (platform/adaptive_spin.h).
  void SetEventLoop(std::unique_ptr<EventLoopImplementation> loop);

 private:
  ThreadQueue();
  friend class ThreadQueueHolder;
  void End();
  // Waits up to `timeout_ms` (-1: no limit, 0: only looks) for ready sources and runs them; how
  // many descriptors were ready (the wake signal included).
  int RunReadySources(int timeout_ms);

  struct Timer {
    HWND hwnd;
    UINT_PTR id;
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
  };

  const std::thread::id owner_;
  int event_fd_ = -1;
  int epoll_fd_ = -1;
  std::unique_ptr<EventLoopImplementation> loop_;  // null: the queue's own wait

  mutable std::mutex mutex_;
  bool ended_ = false;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  std::deque<MSG> posted_;
  std::optional<int> quit_code_;
  std::vector<Timer> timers_;
  std::map<int, std::function<void()>> sources_;
};

}  // namespace framework
