// Accept-to-verdict through the real programs: the stand-in service and a headless quorin7 run as
// child processes on a private machine root, and the benchmark speaks the layer protocol to them
// (find the window, named event, WM_COPYDATA, wait, 0x8011) from 1, 4 and 16 client threads at
// once, for a web request whose directory is already in the site cache. Beside it, in the same
// run, the raw cost of the parts every request goes through: two cross-process sends to the
// resident window, one thread start, one named-event signal and wake-up. bench/run-e2e.sh prints
// the table with the ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control/service/data_file_scrambler.h"
#include "control/service/settings_store.h"
#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "layer/layer_exchange.h"
#include "platform/named_event.h"
#include "platform/registry.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}],
  "default_mask": 0, "default_cache": 1, "sites": [], "rule_keys": [],
  "groups": [{"name": "bench", "GPW": "admin", "users": [{"name": "pat", "UPW": "pw", "MASK": 1}]}]
})";
// The service's answer for the directory URL is cached under it (CACHE=1 keeps the full address,
// which here is the directory itself); every benchmark request lies below it.
constexpr const char* kWarmUrl = "http://www.example.test/news";
constexpr const char* kRequestUrl = "http://www.example.test/news/today.html";
constexpr framework::UINT kQueryVerdict = 0x8011;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t Start(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& output) {
  std::string path = std::string(Q7_BIN_DIR) + "/" + program;
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + path);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The service and the resident control program, started once for the whole run.
class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/q7-e2e-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("QUORIN7_MACHINE", root_.c_str(), 1);
    setenv("QUORIN7_TRACE", "1", 1);
    std::ofstream(root_ / "accounts.json") << kAccounts;
    service_ = Start("filter-service", {"--accounts", (root_ / "accounts.json").string()}, ServiceLog());
    std::smatch match;
    std::string log;
    if (!WaitFor([&] {
          log = ReadFile(ServiceLog());
          return std::regex_search(log, match, std::regex("listening on (\\S+)"));
        })) {
      Fail("the service did not start:\n" + log);
    }
    std::ofstream(root_ / "hosts") << "service.halvex.test " << match[1].str() << "\n";
    WriteSettings();
    resident_ = Start("quorin7", {}, root_ / "quorin7.log");
    if (!WaitFor([&] { return ReadFile(root_ / "quorin7.log").find("started:") != std::string::npos; }))
      Fail("quorin7 did not start:\n" + ReadFile(root_ / "quorin7.log"));
    if (ReadFile(root_ / "quorin7.log").find("logged in as pat") == std::string::npos)
      Fail("quorin7 did not log in:\n" + ReadFile(root_ / "quorin7.log"));
    window_ = framework::FindWindow("StateServer");
    if (Exchange(kWarmUrl).outcome != outside::ExchangeOutcome::kAllowed ||
        Exchange(kRequestUrl).outcome != outside::ExchangeOutcome::kAllowed ||
        ReadFile(ServiceLog()).find(kRequestUrl) != std::string::npos) {
      Fail("the request is not answered from a warm cache:\n" + ReadFile(ServiceLog()));
    }
  }
  ~Rig() {
    Stop(resident_);
    Stop(service_);
    std::filesystem::remove_all(root_);
  }

  framework::HWND window() const { return window_; }

  outside::LayerExchangeResult Exchange(const std::string& url) {
    outside::LayerExchangeRequest request;
    request.pid_text = std::to_string(::getpid());
    request.request_number = ++next_number_;
    request.text = outside::WebRequestText(url);
    request.timeout_ms = 20000;
    return outside::RunLayerExchange(request);
  }

 private:
  std::filesystem::path ServiceLog() const { return root_ / "service.log"; }

  void WriteSettings() {
    platform::RegistryKey key;
    if (key.Create(control::kSettingsKey, platform::KEY_ALL_ACCESS) != 0) Fail("cannot write the settings");
    key.SetString("GROUP", "bench");
    key.SetString("PATH", (root_ / "data").string());
    key.SetString("LAST_USER", "pat");
    key.SetDword("AUTO", 1);
    key.SetString("EUP", control::DataFileScrambler::ScrambleToText("pw"));
    key.SetDword("SHOW_BLOCKED", 0);
    key.SetDword("SHOW_TRAY", 0);
    std::filesystem::create_directories(root_ / "data");
  }

  [[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "e2e_bench: %s\n", why.c_str());
    Stop(resident_);
    Stop(service_);
    std::filesystem::remove_all(root_);
    std::exit(1);
  }

  std::filesystem::path root_;
  pid_t service_ = -1;
  pid_t resident_ = -1;
  framework::HWND window_ = 0;
  std::atomic<std::int32_t> next_number_{0};
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

// Latencies of the current run of the benchmark, from every client thread.
std::mutex latency_mutex;
std::vector<double> latencies_us;

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5)];
}

void BM_AcceptToVerdict(benchmark::State& state) {
  Rig& rig = TheRig();
  if (state.thread_index() == 0) latencies_us.clear();
  std::vector<double> mine;
  for (auto _ : state) {
    outside::LayerExchangeResult result = rig.Exchange(kRequestUrl);
    if (result.outcome != outside::ExchangeOutcome::kAllowed) {
      state.SkipWithError("request not allowed");
      break;
    }
    mine.push_back(static_cast<double>(result.latency.count()));
  }
  state.SetItemsProcessed(state.iterations());
  {
    std::lock_guard lock(latency_mutex);
    latencies_us.insert(latencies_us.end(), mine.begin(), mine.end());
  }
  // Every thread has passed the loop's closing barrier, but not necessarily the merge above.
  if (state.thread_index() == 0) {
    std::vector<double> all;
    WaitFor([&] {
      std::lock_guard lock(latency_mutex);
      all = latencies_us;
      return all.size() >= static_cast<std::size_t>(state.iterations()) * static_cast<std::size_t>(state.threads());
    });
    std::sort(all.begin(), all.end());
    state.counters["p50_us"] = Percentile(all, 0.5);
    state.counters["p90_us"] = Percentile(all, 0.9);
    state.counters["p99_us"] = Percentile(all, 0.99);
  }
}

// What the layer sends besides the request itself: WM_COPYDATA and 0x8011 both cross to the
// resident's window. A query for a key never stored does nothing but look it up.
void BM_TwoCrossProcessSends(benchmark::State& state) {
  framework::HWND window = TheRig().window();
  for (auto _ : state) {
    benchmark::DoNotOptimize(framework::SendMessage(window, kQueryVerdict, 1, -1));
    benchmark::DoNotOptimize(framework::SendMessage(window, kQueryVerdict, 1, -2));
  }
}

void BM_ThreadStart(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).join();
}

// One signal and the wake-up of the thread waiting for it, as the worker wakes the layer: measured
// as a round trip between two threads over two named events, two signal-and-wake-ups per iteration.
void BM_EventSignalWaitRoundTrip(benchmark::State& state) {
  TheRig();  // the machine root
  platform::NamedEvent ping = platform::NamedEvent::Create("e2e-bench-ping", false, false);
  platform::NamedEvent pong = platform::NamedEvent::Create("e2e-bench-pong", false, false);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.Wait(platform::kInfinite);
      if (stop) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait(platform::kInfinite);
  }
  stop = true;
  ping.Set();
  partner.join();
}

BENCHMARK(BM_AcceptToVerdict)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_TwoCrossProcessSends)->UseRealTime();
BENCHMARK(BM_ThreadStart)->UseRealTime();
BENCHMARK(BM_EventSignalWaitRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
