// The resident control program under load, as real processes: many layer clients at once on a
// warm cache, and thousands of requests waiting at the login gate until somebody logs in. The
// sizes come from the build (LOAD_CLIENTS, LOAD_REQUESTS, GATE_WAITING): a small run in the
// default suite, the full one labelled "load" (make load).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "tests/control/program_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::CountOf;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [{"prefix": "http://news.test/", "categories": ["News"], "cache": 1}],
  "groups": [{"name": "family", "GPW": "parents",
              "users": [{"name": "ann", "UPW": "annpw", "MASK": 2}]}]
})";
constexpr const char* kLoginDialog = "#140";

// A field of /proc/PID/status ("VmRSS", "Threads"), as a number (kB for sizes).
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

class LoadTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override {
    // Every client thread holds an event and a connection: the clients inherit the raised limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
  }
  void TearDown() override {
    resident_.Kill(SIGTERM);
    resident_.Wait(30s);
  }

  // Starts `count` layer-client processes, each sending `requests` requests, `concurrency` at once.
  std::vector<Child> StartClients(int count, int requests, int concurrency, const std::vector<std::string>& request) {
    std::vector<Child> clients;
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> args{"--timeout", "150000", "--count", std::to_string(requests), "--concurrency",
                                    std::to_string(concurrency)};
      args.insert(args.end(), request.begin(), request.end());
      clients.push_back(SpawnProgram("layer-client", args, ClientLog(i).string()));
    }
    return clients;
  }
  std::filesystem::path ClientLog(int i) const { return root() / ("client-" + std::to_string(i) + ".log"); }

  // Every client got a verdict for each of its requests (the client counts them), the resident
  // accepted each request exactly once, and no verdict is left behind in the table (a verdict
  // stored twice would be).
  void ExpectEveryRequestAnsweredOnce(std::vector<Child>& clients, int requests, const std::string& summary) {
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      pids.push_back(clients[i].pid());
      EXPECT_EQ(clients[i].Wait(600s), 0) << ReadFile(ClientLog(static_cast<int>(i)));
    }
    const std::string log = ReadFile(root() / "quorin7.log");
    const framework::HWND window = framework::FindWindow("StateServer");
    ASSERT_NE(window, 0u);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const pid_t pid = pids[i];
      const std::string output = ReadFile(ClientLog(static_cast<int>(i)));
      EXPECT_NE(output.find(summary), std::string::npos) << output;
      EXPECT_EQ(CountOf(log, "accepted Layer->SSEvent->" + std::to_string(pid) + "->"),
                static_cast<std::size_t>(requests));
      int left = 0;
      for (int number = 1; number <= requests; ++number) {
        left += framework::SendMessage(window, 0x8011, static_cast<framework::WPARAM>(pid), number) != 0;
      }
      EXPECT_EQ(left, 0) << "verdicts left in the table for client " << pid;
    }
  }

  Child resident_;
};

TEST_F(LoadTest, ConcurrentClientsOnAWarmCacheGetEveryVerdictOnce) {
  WriteSettings();
  ASSERT_NO_FATAL_FAILURE(StartControlProgram(resident_, root() / "quorin7.log"));
  ASSERT_EQ(Layer({"--number", "1", "--get", "http://news.test/world"}).exit_code, 0);

  std::vector<Child> clients =
      StartClients(LOAD_CLIENTS, LOAD_REQUESTS, 1, {"--get", "http://news.test/world/today.html"});
  const std::string summary = "requests " + std::to_string(LOAD_REQUESTS) + " allowed " +
                              std::to_string(LOAD_REQUESTS) + " blocked 0 failed 0";
  ExpectEveryRequestAnsweredOnce(clients, LOAD_REQUESTS, summary);
  EXPECT_EQ(CountOf(ReadFile(ServiceLog()), "URL=http://news.test/world/today.html"), 0u) << "answered from the cache";
}

// Nobody logged in: the first request opens the login dialog and every request after it waits for
// the login data in a worker of its own. After the login each gets its verdict.
TEST_F(LoadTest, RequestsWaitingAtTheLoginGateAllGetTheirVerdict) {
  WriteSettings({.auto_login = 0, .saved_password = ""});
  ASSERT_NO_FATAL_FAILURE(StartControlProgram(resident_, root() / "quorin7.log"));
  const std::string pid = std::to_string(resident_.pid());
  // Connections that no rule matches are allowed without a service query.
  const std::vector<std::string> connection{"--connect", "10.1.2.3:80", "--program", "/usr/bin/browser"};
  std::vector<std::string> first_args{"--timeout", "150000", "--number", "1"};
  first_args.insert(first_args.end(), connection.begin(), connection.end());
  Child first = SpawnProgram("layer-client", first_args, (root() / "first.log").string());
  ASSERT_EQ(RunProgram("uictl", {"--pid", pid, "wait", "--template", "140", "--timeout", "60000"}).exit_code, 0);
  const long rss_before = StatusField(resident_.pid(), "VmRSS");
  const long threads_before = StatusField(resident_.pid(), "Threads");

  // Each waiting request holds a descriptor in the resident (its client thread's connection; its
  // event is a slot of the session's table): as many wait as the descriptor limit the resident
  // inherits lets it hold.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const int room = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20) - 256);
  const int gate_waiting = std::min(GATE_WAITING, room);
  if (gate_waiting < GATE_WAITING)
    std::printf("%d requests wait instead of %d: the descriptor limit is %lu\n", gate_waiting, GATE_WAITING,
                static_cast<unsigned long>(limit.rlim_cur));
  const int per_client = std::min(gate_waiting, 1000);
  const int client_count = gate_waiting / per_client;
  const std::size_t all = static_cast<std::size_t>(client_count * per_client);
  std::vector<Child> clients = StartClients(client_count, per_client, per_client, connection);
  // The first request is logged as accepted only when its login dialog has closed.
  ASSERT_TRUE(WaitUntil(
      [&] { return CountOf(ReadFile(root() / "quorin7.log"), "accepted ") >= all; }, 100s))
      << CountOf(ReadFile(root() / "quorin7.log"), "accepted ") << " accepted";
  // Wait until every worker thread is there (they start after their acceptance is logged).
  WaitUntil([&] { return StatusField(resident_.pid(), "Threads") >= threads_before + static_cast<long>(all); }, 20s);
  const long waiting = StatusField(resident_.pid(), "Threads") - threads_before;
  const long rss_waiting = StatusField(resident_.pid(), "VmRSS");
  EXPECT_GE(waiting, static_cast<long>(all));
  const double per_worker_kb = static_cast<double>(rss_waiting - rss_before) / static_cast<double>(all);
  std::printf("%d requests waiting: %ld worker threads, resident memory %ld kB -> %ld kB, %.1f kB per waiting worker\n",
              static_cast<int>(all), waiting, rss_before, rss_waiting, per_worker_kb);
  RecordProperty("kb_per_waiting_worker", std::to_string(per_worker_kb));

  for (const std::vector<std::string>& step : {std::vector<std::string>{"select", kLoginDialog, "1053", "ann"},
                                                {"type", kLoginDialog, "1005", "annpw"},
                                                {"click", kLoginDialog, "1"}}) {
    std::vector<std::string> args{"--pid", pid};
    args.insert(args.end(), step.begin(), step.end());
    const auto done = RunProgram("uictl", args);
    ASSERT_EQ(done.exit_code, 0) << step[0] << ": " << done.output;
  }

  EXPECT_EQ(first.Wait(150s), 0) << ReadFile(root() / "first.log");
  const std::string summary = "requests " + std::to_string(per_client) + " allowed " + std::to_string(per_client) +
                              " blocked 0 failed 0";
  ExpectEveryRequestAnsweredOnce(clients, per_client, summary);
}

}  // namespace
