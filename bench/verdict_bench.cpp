// A warm-cache verdict (a worker thread deciding a web request whose directory is cached, storing
// the verdict and signalling the layer's named event, which the benchmark waits on and reads back)
// beside its raw parts measured in the same run: a thread start and join, one named-event signal
// and wait, one hash-map lookup under a mutex. Compare the ratios, not the times.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/core/verdict_state.h"
#include "control/core/verdict_worker.h"
#include "framework/core/hash_map.h"
#include "platform/named_event.h"

namespace {

constexpr const char* kEventName = "Layer->SSEvent->1->1";
constexpr const char* kRequest =
    "GET /news/today.html HTTP/1.1\r\nHost: www.example.test\r\nAccept: */*\r\n\r\n";

void WarmCacheVerdict(benchmark::State& state) {
  control::VerdictState& verdicts = control::ProcessVerdictState();
  verdicts.ready.Set();
  verdicts.site_cache.Insert("http://www.example.test/news", 0);
  platform::NamedEvent event = platform::NamedEvent::Create(kEventName, false, false);
  for (auto _ : state) {
    auto request = std::make_unique<control::LayerRequest>();
    request->text = kRequest;
    request->eventName = kEventName;
    request->showBlocked = 0;
    std::thread worker(control::VerdictWorker, std::move(request));
    event.Wait(platform::kInfinite);
    benchmark::DoNotOptimize(verdicts.verdicts.TakeAndRemove(kEventName));
    worker.join();
  }
}

void ThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).join();
}

void EventSignalAndWait(benchmark::State& state) {
  platform::NamedEvent event = platform::NamedEvent::Create("Bench->Event", false, false);
  for (auto _ : state) {
    event.Set();
    event.Wait(platform::kInfinite);
  }
}

void LockedHashMapLookup(benchmark::State& state) {
  std::mutex mutex;
  framework::HashMap<std::string, std::int32_t> map;
  for (int i = 0; i < 100; ++i) map.SetAt("http://site" + std::to_string(i) + ".test/dir", i);
  const std::string key = "http://site42.test/dir";
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    std::int32_t value = 0;
    benchmark::DoNotOptimize(map.Lookup(key, value));
  }
}

BENCHMARK(WarmCacheVerdict)->UseRealTime();
BENCHMARK(ThreadStartJoin)->UseRealTime();
BENCHMARK(EventSignalAndWait);
BENCHMARK(LockedHashMapLookup);

}  // namespace
