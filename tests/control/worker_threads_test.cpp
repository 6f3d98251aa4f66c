#include "control/core/worker_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/thread_queue.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using control::WorkerThreads;
using testing_support::WaitUntil;

// The threads outlive the test (they may still wait for a task when it ends), so their object must
// too: it is never destroyed.
WorkerThreads& NewThreads(std::size_t stack_size, std::size_t max_idle, std::chrono::milliseconds idle_lifetime) {
  static auto* kept = new std::vector<std::unique_ptr<WorkerThreads>>();
  return *kept->emplace_back(std::make_unique<WorkerThreads>(stack_size, max_idle, idle_lifetime));
}

// How many tasks this thread has run.
thread_local int tasks_on_this_thread = 0;

// Runs `task` through `threads` and waits until it has run; what the task saw of its thread.
struct Seen {
  int tasks_before = -1;
};
Seen RunAndWait(WorkerThreads& threads, const std::function<void()>& extra = {}) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Seen seen;
  EXPECT_TRUE(threads.Start([&] {
    seen.tasks_before = tasks_on_this_thread++;
    if (extra) extra();
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_one();
  }));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, 30s, [&] { return finished; }));
  return seen;
}

TEST(WorkerThreadsTest, EveryTaskRunsAtOnceOnAThreadOfItsOwn) {
  // Each task waits until all have started: with any limit or queue this would never end.
  WorkerThreads& threads = NewThreads(256 << 10, 64, 30s);
  constexpr int kTasks = 100;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(threads.Start([&] {
      ++started;
      WaitUntil([&] { return started == kTasks; }, 60s);
      ++ended;
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return ended == kTasks; }, 60s)) << started << " started";
}

TEST(WorkerThreadsTest, AnIdleThreadTakesTheNextTaskAndEndsWhenLeftIdle) {
  WorkerThreads& threads = NewThreads(256 << 10, 64, 300ms);
  EXPECT_EQ(RunAndWait(threads).tasks_before, 0);
  ASSERT_TRUE(WaitUntil([&] { return threads.IdleCount() == 1; }));
  EXPECT_EQ(RunAndWait(threads).tasks_before, 1) << "the idle thread ran the second task";
  EXPECT_TRUE(WaitUntil([&] { return threads.IdleCount() == 0; })) << "left idle, it ends";
  EXPECT_EQ(RunAndWait(threads).tasks_before, 0) << "a new thread";
}

TEST(WorkerThreadsTest, AThreadWhoseTaskLeftAMessageQueueIsNotReused) {
  WorkerThreads& threads = NewThreads(256 << 10, 64, 30s);
  RunAndWait(threads, [] { framework::ThreadQueue::Current(); });
  EXPECT_EQ(RunAndWait(threads).tasks_before, 0) << "the next task starts on a fresh thread";
}

TEST(WorkerThreadsTest, NoMoreThanTheMaximumStayIdle) {
  WorkerThreads& threads = NewThreads(256 << 10, 2, 30s);
  std::atomic<int> started{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(threads.Start([&] {
      ++started;
      WaitUntil([&] { return started == 5; }, 60s);
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return threads.IdleCount() == 2; }));
  // The other three ended; nothing else may join the idle ones.
  EXPECT_FALSE(WaitUntil([&] { return threads.IdleCount() > 2; }, 200ms));
}

TEST(WorkerThreadsTest, ThreadsHaveTheStackSizeAskedFor) {
  constexpr std::size_t kStack = 384 << 10;
  WorkerThreads& threads = NewThreads(kStack, 64, 30s);
  std::size_t stack = 0;
  RunAndWait(threads, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_EQ(stack, kStack);
}

}  // namespace
