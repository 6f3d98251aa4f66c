// Cost of events in the same run as their baselines: a set+wait round trip between two threads
// and a set and wait on one thread beside a plain mutex/condition-variable pair; opening and closing
// an event that another process holds (what the control program does once per layer request) and
// making a fresh one that its last close removes (what the layer does) beside a Unix-socket round
// trip between two processes (what every send of a layer request costs at least).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/named_event.h"

namespace {

using platform::kInfinite;
using platform::NamedEvent;

constexpr const char* kHeldName = "Layer->SSEvent->1234->7";

// The other processes, started before anything of the session's table is used here, so that the
// holder attaches to the table as a process of its own.
pid_t holder = -1;
pid_t echo = -1;
int echo_fd = -1;

void StartPartners() {
  int ready[2];
  if (pipe(ready) != 0) std::exit(1);
  holder = fork();
  if (holder == 0) {
    NamedEvent held = NamedEvent::Create(kHeldName, false, false);
    const char answer = held.IsValid() ? 1 : 0;
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char answer = 0;
  if (read(ready[0], &answer, 1) != 1 || answer != 1) std::exit(1);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::exit(1);
  echo = fork();
  if (echo == 0) {
    close(fds[0]);
    char request[64];
    for (;;) {
      if (read(fds[1], request, sizeof request) != sizeof request) _exit(0);
      const std::int64_t reply = 1;
      if (write(fds[1], &reply, sizeof reply) != sizeof reply) _exit(0);
    }
  }
  close(fds[1]);
  echo_fd = fds[0];
}

void StopPartners() {
  close(echo_fd);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  waitpid(echo, nullptr, 0);
}

// One request and its answer between two processes over a Unix socket: the floor of a send.
void UnixSocketRoundTrip(benchmark::State& state) {
  char request[64] = {};
  for (auto _ : state) {
    std::int64_t reply = 0;
    if (write(echo_fd, request, sizeof request) != sizeof request || read(echo_fd, &reply, sizeof reply) != sizeof reply)
      state.SkipWithError("echo failed");
  }
}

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

// What the control program does per request: open the event that the layer's process holds, close it.
void NamedEventOpenClose(benchmark::State& state) {
  for (auto _ : state) {
    NamedEvent opened = NamedEvent::Open(kHeldName);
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

BENCHMARK(UnixSocketRoundTrip)->UseRealTime();
BENCHMARK(MutexConditionPingPong)->UseRealTime();
BENCHMARK(NamedEventPingPong)->UseRealTime();
BENCHMARK(UnnamedEventPingPong)->UseRealTime();
BENCHMARK(MutexConditionSetAndWait);
BENCHMARK(NamedEventSetAndWait);
BENCHMARK(NamedEventOpenClose);
BENCHMARK(NamedEventCreateClose);

}  // namespace

// A private machine root, so that the benchmark never meets the objects of a running system.
int main(int argc, char** argv) {
  std::string root = (std::filesystem::temp_directory_path() / "q7-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  setenv("QUORIN7_MACHINE", root.c_str(), 1);
  StartPartners();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopPartners();
  std::filesystem::remove_all(root);
  return 0;
}
