// Cost of events against a plain mutex/condition-variable pair in the same run: a set+wait round
// trip between two threads, a set and wait on one thread, opening and closing an existing named
// event (what the control program does once per layer request) and making a fresh one that its
// last close removes (what the layer does).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/named_event.h"

namespace {

using platform::kInfinite;
using platform::NamedEvent;

void MutexConditionPingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  int turn = 0;  // 1: the partner's move, 0: ours, -1: stop
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return turn != 0; });
      if (turn < 0) return;
      turn = 0;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    turn = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return turn == 0; });
  }
  {
    std::lock_guard lock(mutex);
    turn = -1;
  }
  changed.notify_all();
  partner.join();
}

void EventPingPong(benchmark::State& state, const char* ping_name, const char* pong_name) {
  NamedEvent ping = NamedEvent::Create(ping_name, false, false);
  NamedEvent pong = NamedEvent::Create(pong_name, false, false);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    while (ping.Wait(kInfinite) == platform::WaitResult::kSignaled && !stop) pong.Set();
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait(kInfinite);
  }
  stop = true;
  ping.Set();
  partner.join();
}

void NamedEventPingPong(benchmark::State& state) {
  EventPingPong(state, "bench-ping", "bench-pong");
}
void UnnamedEventPingPong(benchmark::State& state) { EventPingPong(state, "", ""); }

void MutexConditionSetAndWait(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      set = true;
    }
    changed.notify_all();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return set; });
    set = false;
  }
}

void NamedEventSetAndWait(benchmark::State& state) {
  NamedEvent event = NamedEvent::Create("bench-hot", false, false);
  for (auto _ : state) {
    event.Set();
    benchmark::DoNotOptimize(event.Wait(kInfinite));
  }
}

void NamedEventOpenClose(benchmark::State& state) {
  NamedEvent owner = NamedEvent::Create("Layer->SSEvent->1234->7", false, false);
  for (auto _ : state) {
    NamedEvent opened = NamedEvent::Open("Layer->SSEvent->1234->7");
    if (!opened.IsValid()) state.SkipWithError("open failed");
  }
}

// What the layer does per request: a fresh event made, then closed by its last holder.
void NamedEventCreateClose(benchmark::State& state) {
  int number = 0;
  for (auto _ : state) {
    NamedEvent made = NamedEvent::Create("Layer->SSEvent->1234->" + std::to_string(++number), false, false);
    if (!made.IsValid()) state.SkipWithError("create failed");
  }
}

BENCHMARK(MutexConditionPingPong)->UseRealTime();
BENCHMARK(NamedEventPingPong)->UseRealTime();
BENCHMARK(UnnamedEventPingPong)->UseRealTime();
BENCHMARK(MutexConditionSetAndWait);
BENCHMARK(NamedEventSetAndWait);
BENCHMARK(NamedEventOpenClose);
BENCHMARK(NamedEventCreateClose);

}  // namespace
