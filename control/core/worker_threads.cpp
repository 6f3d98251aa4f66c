#include "control/core/worker_threads.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <new>
#include <utility>

#include "framework/core/thread_queue.h"

namespace control {
namespace {

// A verdict worker runs the request patterns, a service query and, rarely, the blocked-site
// dialog; its deepest use is a few tens of kilobytes. Sanitizer builds use several times more.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kVerdictStackSize = 4u << 20;
#else
constexpr std::size_t kVerdictStackSize = 256u << 10;
#endif
// Enough ready threads for a burst of a browser's requests; beyond that threads end with their task.
constexpr std::size_t kVerdictMaxIdle = 64;
constexpr std::chrono::seconds kVerdictIdleLifetime{30};

}  // namespace

// One thread's mailbox; lives on that thread's stack.
struct WorkerThreads::Slot {
  WorkerThreads* owner = nullptr;
  std::function<void()> task;  // set under the owner's mutex while the thread is idle
  std::condition_variable assigned;
};

WorkerThreads::WorkerThreads(std::size_t stack_size, std::size_t max_idle,
                             std::chrono::milliseconds idle_lifetime)
    : stack_size_(stack_size), max_idle_(max_idle), idle_lifetime_(idle_lifetime) {}

bool WorkerThreads::Start(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Slot* slot = idle_.back();
      idle_.pop_back();
      slot->task = std::move(task);
      slot->assigned.notify_one();
      return true;
    }
  }
  std::unique_ptr<std::pair<WorkerThreads*, std::function<void()>>> start;
  try {
    start = std::make_unique<std::pair<WorkerThreads*, std::function<void()>>>(this, std::move(task));
  } catch (const std::bad_alloc&) {
    return false;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size_ != 0) pthread_attr_setstacksize(&attributes, stack_size_);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, &WorkerThreads::ThreadMain, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  start.release();
  return true;
}

std::size_t WorkerThreads::IdleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void* WorkerThreads::ThreadMain(void* argument) {
  std::unique_ptr<std::pair<WorkerThreads*, std::function<void()>>> start(
      static_cast<std::pair<WorkerThreads*, std::function<void()>>*>(argument));
  Slot slot;
  slot.owner = start->first;
  slot.task = std::move(start->second);
  start.reset();
  slot.owner->Serve(slot);
  return nullptr;
}

void WorkerThreads::Serve(Slot& slot) {
  for (;;) {
    std::function<void()> task = std::move(slot.task);
    slot.task = nullptr;
    task();
    task = nullptr;  // the task's captures are freed before the thread waits
    if (framework::ThreadQueue::CurrentIfExists()) return;
    std::unique_lock lock(mutex_);
    if (idle_.size() >= max_idle_) return;
    idle_.push_back(&slot);
    const bool got = slot.assigned.wait_for(lock, idle_lifetime_, [&slot] { return slot.task != nullptr; });
    if (!got) {
      idle_.erase(std::find(idle_.begin(), idle_.end(), &slot));
      return;
    }
  }
}

WorkerThreads& VerdictWorkerThreads() {
  // Never destroyed: idle threads may still wait on it while the process ends.
  static auto* threads = new WorkerThreads(kVerdictStackSize, kVerdictMaxIdle, kVerdictIdleLifetime);
  return *threads;
}

}  // namespace control
