#pragma once
// Starts every task on a thread of its own, at once: no queue and no upper limit on how many run
// together. A thread whose task has ended waits a while for the next task instead of ending, so a
// task usually starts without the cost of creating a thread. A thread left idle for
// `idle_lifetime`, or that finds `max_idle` threads idle already, ends. A thread whose task left a message queue behind (a dialog ran on it) ends
// with its task, so the next task never meets another task's queue, windows or timers.
//
// Threads are created with `stack_size` bytes of stack (0: the system's default), so that
// thousands of waiting tasks fit in little memory.
//
// Thread-safe. The object must outlive every thread it started (the process-wide instance lives
// until the process ends).
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace control {

class WorkerThreads {
 public:
  WorkerThreads(std::size_t stack_size, std::size_t max_idle, std::chrono::milliseconds idle_lifetime);
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `task` on an idle thread or a new one. False, with `task` not run, when no thread could
  // be created (out of threads or memory).
  bool Start(std::function<void()> task);

  // Threads now waiting for a task (for tests and measurements).
  std::size_t IdleCount() const;

 private:
  struct Slot;
  static void* ThreadMain(void* slot);
  void Serve(Slot& slot);

  const std::size_t stack_size_;
  const std::size_t max_idle_;
  const std::chrono::milliseconds idle_lifetime_;
  mutable std::mutex mutex_;
  std::vector<Slot*> idle_;  // most recently idle last: its stack is warm
};

// The process-wide threads of the verdict workers.
WorkerThreads& VerdictWorkerThreads();

}  // namespace control
