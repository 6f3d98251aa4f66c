/*
 * Implements a per-thread message queue built on an epoll instance and an eventfd. Other threads
 * push sent messages, posted messages and timers under the mutex and then write the eventfd. The
 * owner's GetNext runs ready descriptors and handles sent messages, then returns a posted message,
 * a quit or a due timer; when none is pending it sleeps in epoll_wait or in an installed event
 * loop. Handlers registered with AddSource run inside that same wait, on the owner thread. A
 * thread_local holder creates the queue on first use and ends it when the thread exits.
 */
#include "framework/core/thread_queue.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "framework/core/window_dispatch.h"
#include "platform/adaptive_spin.h"

namespace framework {

namespace {
// SetTimer raises shorter periods to this value, so a period of 0 or 5 ms fires every 10 ms.
constexpr std::chrono::milliseconds kMinimumTimerPeriod{10};
// Ready descriptors taken from the kernel at once.
constexpr int kReadyBatch = 64;

// After work, the next message often follows within microseconds (the second send of a socket
// layer's exchange): the queue's own wait looks again briefly before it sleeps.
platform::AdaptiveSpin& NextMessageSpin() {
  static auto* spin = new platform::AdaptiveSpin();
  return *spin;
}
}  // namespace

// Owns the calling thread's queue; when the thread ends its windows are released and the queue
// stops accepting work.
class ThreadQueueHolder {
 public:
  // Runs at thread exit. Windows are released first, then End answers 0 to every sender still
  // waiting on this queue.
  ~ThreadQueueHolder() {
    if (!queue) return;
    ReleaseThreadWindows(*queue);
    queue->End();
  }
  std::shared_ptr<ThreadQueue> queue;
};

namespace {
thread_local ThreadQueueHolder current_queue;
}  // namespace

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
  if (!current_queue.queue) current_queue.queue.reset(new ThreadQueue());
  return current_queue.queue;
}

ThreadQueue* ThreadQueue::CurrentIfExists() { return current_queue.queue.get(); }

ThreadQueue::ThreadQueue() : owner_(std::this_thread::get_id()) {
  // Nonblocking, so the drain read in RunReadySources never stalls. It is registered below so that
  // a Wake interrupts epoll_wait.
  event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (event_fd_ < 0 || epoll_fd_ < 0) throw std::runtime_error("cannot create a message queue");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = event_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd_, &ev);
}

ThreadQueue::~ThreadQueue() {
  close(epoll_fd_);
  close(event_fd_);
}

void ThreadQueue::End() {
  std::deque<std::shared_ptr<SentMessage>> waiting;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Waiting senders are taken out under the lock and answered after it is released, so their
    // reply callbacks never run while this queue's mutex is held.
    waiting.swap(sent_);
    posted_.clear();
    timers_.clear();
    quit_code_.reset();
  }
  for (auto& message : waiting) message->reply(0);
}

void ThreadQueue::Wake() {
  // The owner never sleeps while it is running, so waking itself would only cost a system call.
  if (std::this_thread::get_id() == owner_) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(event_fd_, &one, sizeof one);
}

bool ThreadQueue::Post(const MSG& msg) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    posted_.push_back(msg);
  }
  Wake();
  return true;
}

bool ThreadQueue::Send(std::shared_ptr<SentMessage> message) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    sent_.push_back(std::move(message));
  }
  Wake();
  return true;
}

void ThreadQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT ms) {
  auto period = std::max(kMinimumTimerPeriod, std::chrono::milliseconds(ms));
  auto due = std::chrono::steady_clock::now() + period;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers_.end()) {
      timers_.push_back({hwnd, id, period, due});
    } else {
      it->period = period;
      it->due = due;
    }
  }
  Wake();
}

bool ThreadQueue::KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

void ThreadQueue::KillTimers(HWND hwnd) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

void ThreadQueue::AddSource(int fd, std::function<void()> on_ready) {
  std::lock_guard lock(mutex_);
  // Adding an fd that is already present replaces its handler; the epoll add then fails with
  // EEXIST and the existing level-triggered watch stays.
  sources_[fd] = std::move(on_ready);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void ThreadQueue::RemoveSource(int fd) {
  std::lock_guard lock(mutex_);
  if (sources_.erase(fd) > 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void ThreadQueue::PostQuit(int exit_code) {
  std::lock_guard lock(mutex_);
  quit_code_ = exit_code;
}

bool ThreadQueue::HandleSentMessages() {
  bool handled = false;
  for (;;) {
    std::shared_ptr<SentMessage> message;
    {
      // Takes one message per lock and dispatches it without the lock, so a handler may send or
      // post to this same queue. The loop continues until sent_ is empty, including messages
      // queued by the handlers themselves.
      std::lock_guard lock(mutex_);
      if (sent_.empty()) return handled;
      message = std::move(sent_.front());
      sent_.pop_front();
    }
    MSG msg = message->msg;
    // This COPYDATASTRUCT lives on this stack frame and points into the message's own buffer, so
    // the lParam the window sees is valid only during this dispatch.
    COPYDATASTRUCT data;
    if (message->copy_data) {
      data.dwData = message->copy_data_tag;
      data.cbData = static_cast<DWORD>(message->copy_data->size());
      data.lpData = message->copy_data->data();
      msg.lParam = reinterpret_cast<LPARAM>(&data);
    }
    message->reply(DispatchToWindow(msg));
    handled = true;
  }
}

ThreadQueue::Next ThreadQueue::GetNext(MSG& msg, bool wait, const std::function<bool()>& stop) {
  // Descriptors the queue's own wait just handed over and ran (-1: it has not waited yet); after
  // such a wait there is no need to ask the kernel again before looking at the queue.
  int ready = -1;
  for (;;) {
    if (ready < 0) Drain();
    HandleSentMessages();
    if (stop && stop()) return Next::kStopped;
    std::optional<std::chrono::milliseconds> timeout;
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) {
        msg = posted_.front();
        posted_.pop_front();
        return Next::kMessage;
      }
      if (quit_code_) {
        msg = MSG{0, WM_QUIT, static_cast<WPARAM>(*quit_code_), 0};
        quit_code_.reset();
        return Next::kQuit;
      }
      // Catches a message sent after HandleSentMessages ran, so it is handled before any timer or
      // sleep.
      if (!sent_.empty()) continue;
      auto earliest = std::min_element(timers_.begin(), timers_.end(),
                                       [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (earliest != timers_.end()) {
        auto now = std::chrono::steady_clock::now();
        // The next due time counts from now, not from the old due time: a 100 ms timer read 1 s
        // late yields one WM_TIMER, not ten.
        if (earliest->due <= now) {
          msg = MSG{earliest->hwnd, WM_TIMER, earliest->id, 0};
          earliest->due = now + earliest->period;
          return Next::kMessage;
        }
        timeout = std::chrono::ceil<std::chrono::milliseconds>(earliest->due - now);
      }
    }
    if (!wait) return Next::kEmpty;
    // An installed event loop waits on the epoll fd itself. ready = -1 then makes the next round
    // Drain, which runs the ready handlers.
    if (loop_) {
      loop_->Wait(epoll_fd_, timeout);
      ready = -1;
      continue;
    }
    // A spin only after work: an idle thread sleeps at once.
    const bool after_work = ready > 0;
    ready = 0;
    if (after_work) NextMessageSpin().Spin([this, &ready] { return (ready = RunReadySources(0)) > 0; });
    if (ready == 0) {
      const auto ms = timeout ? std::min<std::chrono::milliseconds::rep>(timeout->count(), INT_MAX) : -1;
      ready = RunReadySources(static_cast<int>(ms));
    }
  }
}

void ThreadQueue::WaitForSignal(int timeout_ms) { RunReadySources(timeout_ms); }

void ThreadQueue::Drain() { RunReadySources(0); }

int ThreadQueue::RunReadySources(int timeout_ms) {
  epoll_event events[kReadyBatch];
  // Takes at most 64 ready descriptors per call; the rest stay ready for the next call because the
  // watches are level-triggered.
  const int n = epoll_wait(epoll_fd_, events, kReadyBatch, timeout_ms);
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == event_fd_) {
      std::uint64_t count;
      [[maybe_unused]] auto got = read(event_fd_, &count, sizeof count);
      continue;
    }
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = sources_.find(fd);
      // The handler is copied under the lock and run without it, so it may call AddSource or
      // RemoveSource, even for its own fd.
      if (it != sources_.end()) handler = it->second;
    }
    if (handler) handler();
  }
  return n < 0 ? 0 : n;
}

void ThreadQueue::SetEventLoop(std::unique_ptr<EventLoopImplementation> loop) { loop_ = std::move(loop); }

}  // namespace framework
