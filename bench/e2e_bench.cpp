// One layer exchange through the real programs: the stand-in service and a headless quorin7 run as
// child processes on a private machine root, and the benchmark makes the whole exchange as the
// layer does (create the named event, find the window, WM_COPYDATA, wait, 0x8011, close the event)
// from 1, 4 and 16 client threads at once, for a web request whose directory is already in the
// site cache. Beside it, in the same run, the raw parts an exchange cannot do without, measured
// with plain system calls and none of our code: two Unix-socket round trips between two processes,
// one thread start, one signal and wake-up of a waiting thread. bench/run-e2e.sh prints the table
// with the ratios. The file uses only interfaces that older builds have, so the same benchmark can
// measure an earlier revision in the same run (bench/compare-e2e.sh).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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
#include "platform/registry.h"
#include "protocol/exchange.h"
#include "protocol/wire.h"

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
    // No trace: the resident runs as it does on a user's machine. The warm-up exchanges below
    // fail when the automatic login did not succeed.
    resident_ = Start("quorin7", {}, root_ / "quorin7.log");
    if (!WaitFor([&] { return (window_ = framework::FindWindow(protocol::kWindowTitle)) != 0; }))
      Fail("quorin7 did not start:\n" + ReadFile(root_ / "quorin7.log"));
    if (Exchange(kWarmUrl).outcome != protocol::ExchangeOutcome::kAllowed ||
        Exchange(kRequestUrl).outcome != protocol::ExchangeOutcome::kAllowed ||
        ReadFile(ServiceLog()).find(kRequestUrl) != std::string::npos) {
      Fail("the request is not answered from a warm cache:\n" + ReadFile(ServiceLog()));
    }
  }
  ~Rig() {
    Stop(resident_);
    Stop(service_);
    std::filesystem::remove_all(root_);
  }

  protocol::ExchangeResult Exchange(const std::string& url) {
    protocol::ExchangeRequest request;
    request.pid_text = std::to_string(::getpid());
    request.request_number = ++next_number_;
    request.text = protocol::WebRequestText(url);
    request.timeout_ms = 20000;
    const auto started = std::chrono::steady_clock::now();
    protocol::ExchangeResult result = protocol::RunExchange(request);
    // The whole exchange, event and window lookup included, as the layer pays for it.
    result.latency = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    return result;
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
    protocol::ExchangeResult result = rig.Exchange(kRequestUrl);
    if (result.outcome != protocol::ExchangeOutcome::kAllowed) {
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

// Two raw round trips between two processes over a Unix socket, with the sizes of the layer's
// frames (a 48-byte header and a web request head out, 8 bytes back): what the two sends of an
// exchange cannot do without. The other process is a child that only echoes.
void BM_RawTwoSocketRoundTrips(benchmark::State& state) {
  constexpr std::size_t kFrame = 48 + 60;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char buffer[kFrame];
    for (;;) {
      std::size_t got = 0;
      while (got < kFrame) {
        const ssize_t n = read(fds[1], buffer + got, kFrame - got);
        if (n <= 0) _exit(0);
        got += static_cast<std::size_t>(n);
      }
      const std::int64_t reply = 1;
      if (write(fds[1], &reply, sizeof reply) != sizeof reply) _exit(0);
    }
  }
  close(fds[1]);
  char request[kFrame] = {};
  for (auto _ : state) {
    for (int trip = 0; trip < 2; ++trip) {
      std::int64_t reply = 0;
      if (write(fds[0], request, kFrame) != static_cast<ssize_t>(kFrame) ||
          read(fds[0], &reply, sizeof reply) != sizeof reply) {
        state.SkipWithError("echo failed");
        break;
      }
    }
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}

void BM_RawThreadStart(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).join();
}

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

// One signal and the wake-up of the thread waiting for it, on a bare futex: measured as a round
// trip between two threads, two signal-and-wake-ups per iteration.
void BM_RawSignalWakeRoundTrip(benchmark::State& state) {
  std::atomic<std::uint32_t> ping{0}, pong{0};
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (std::uint32_t seen = 0;;) {
      while (ping.load() == seen) Futex(ping, FUTEX_WAIT_PRIVATE, seen);
      seen = ping.load();
      if (stop) return;
      pong.fetch_add(1);
      Futex(pong, FUTEX_WAKE_PRIVATE, 1);
    }
  });
  for (auto _ : state) {
    const std::uint32_t seen = pong.load();
    ping.fetch_add(1);
    Futex(ping, FUTEX_WAKE_PRIVATE, 1);
    while (pong.load() == seen) Futex(pong, FUTEX_WAIT_PRIVATE, seen);
  }
  stop = true;
  ping.fetch_add(1);
  Futex(ping, FUTEX_WAKE_PRIVATE, 1);
  partner.join();
}

BENCHMARK(BM_AcceptToVerdict)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_RawTwoSocketRoundTrips)->UseRealTime();
BENCHMARK(BM_RawThreadStart)->UseRealTime();
BENCHMARK(BM_RawSignalWakeRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
