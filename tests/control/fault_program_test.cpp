// Faults met by the resident control program, each staged with real processes on a private
// machine root: the program killed while requests wait, a filtering service that misbehaves in
// every way a network peer can, a service address that redirects, and memory running out while a
// request is taken in. None may cost the program its life or a client its answer.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "control/service/data_file_scrambler.h"
#include "control/service/group_store.h"
#include "framework/core/find_window.h"
#include "framework/core/message.h"
#include "framework/core/send_message.h"
#include "tests/control/program_fixture.h"
#include "tests/platform/raw_http_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BinPath;
using testing_support::Child;
using testing_support::CountOf;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

// Bits: 0 Adult, 1 Games, 2 News. Ann's mask blocks Games (2).
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [
    {"prefix": "http://news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://games.test/", "categories": ["Games"], "cache": 1}
  ],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 0,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 2, "PASS": "SID=ann-1"}]
  }]
})";

constexpr int kExitAllowed = 0;
constexpr int kExitBlocked = 1;
constexpr int kExitNoControlProgram = 4;  // layer-client: the window is gone (or another error)

// A size line of /proc/PID/status in bytes ("VmHWM": peak resident memory, "VmSize": address
// space); 0 when it cannot be read.
std::size_t StatusBytes(pid_t pid, const std::string& field) {
  std::smatch match;
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  if (!std::regex_search(status, match, std::regex(field + R"(:\s+(\d+) kB)"))) return 0;
  return std::stoull(match[1].str()) * 1024;
}

// A complete answer with its length.
std::string Answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The request target of a request head ("/v700.php?GN=..."), or empty.
std::string RequestTarget(const std::string& head) {
  const auto start = head.find(' ');
  const auto end = head.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return {};
  return head.substr(start + 1, end - start - 1);
}

// A process that keeps replacing group.hsh in DATA_FOLDER with what the service at URL sends.
const testing_support::ChildRegistration kReplacer("replacer", [](const std::vector<std::string>& args) {
  control::ServiceEndpoint endpoint;
  endpoint.url = args.at(1);
  for (;;) control::GroupStore(args.at(0), "family", "guid", endpoint).SyncDataFile("group.hsh");
  return 0;
});

// A process that locks the SQLite database FILE against every other connection, readers too,
// until it is killed; it creates FILE.locked once it holds the lock.
const testing_support::ChildRegistration kLocker("locker", [](const std::vector<std::string>& args) {
  sqlite3* db = nullptr;
  if (sqlite3_open(args.at(0).c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) !=
          SQLITE_OK)
    return 1;
  std::ofstream(args.at(0) + ".locked") << "held";
  for (;;) pause();
});

class FaultProgramTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override {
    setenv("QUORIN7_UI_AUTOMATION", "1", 1);
    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
  }

  void TearDown() override {
    resident_.Kill(SIGTERM);
    resident_.Wait(10s);
  }

  std::filesystem::path Log() const { return root() / "quorin7.log"; }

  // quorin7 with ann logged in automatically through the stand-in service.
  void StartLoggedIn() {
    WriteSettings();
    ASSERT_NO_FATAL_FAILURE(StartControlProgram(resident_, Log()));
    ASSERT_NE(ReadFile(Log()).find("logged in as ann"), std::string::npos) << ReadFile(Log());
  }

  bool ResidentRuns() { return resident_.pid() > 0 && !resident_.Wait(0ms).has_value(); }

  // layer-client with a verdict time-out far beyond the program's own waits.
  RunResult Request(const std::string& url) {
    return RunProgram("layer-client", {"--timeout", "60000", "--get", url});
  }

  RunResult Ui(std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", std::to_string(resident_.pid())});
    return RunProgram("uictl", args);
  }

  Child resident_;
};

// The service address answers in every broken way a peer can; each request still gets a verdict
// (what the lines read before the fault say, else the allowance of an unreachable service) and
// the program lives on with bounded memory.
TEST_F(FaultProgramTest, MisbehavingServiceNeverCostsAVerdictOrTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn());
  const std::string endless_answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  struct Case {
    const char* name;
    std::function<void(RawConnection&)> serve;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"binary garbage without a key",
       [](RawConnection& c) { c.Send(Answer("200 OK", std::string("\x01\xfe\0zz\r\n%%\xff\n\x7f", 12))); },
       kExitAllowed},
      {"a key inside garbage still counts",
       [](RawConnection& c) { c.Send(Answer("200 OK", std::string("\x01\xfe\0zzMASK=2junk\r\n\xff", 18))); },
       kExitBlocked},
      {"numbers past 32 bits",
       [](RawConnection& c) {
         c.Send(Answer("200 OK", "RESPONSE=99999999999999999999\nCACHE=-99999999999999999999999999\n"));
       },
       kExitAllowed},
      {"not HTTP at all",
       [](RawConnection& c) { c.Send("SSH-2.0-garbage\r\n\r\nMASK=2\n"); },
       kExitAllowed},
      {"server error with a garbled body",
       [](RawConnection& c) { c.Send(Answer("500 Internal Server Error", std::string("<html>\n\0\n", 9))); },
       kExitAllowed},
      {"endless body",
       [&](RawConnection& c) {
         if (!c.Send(endless_answer)) return;
         std::string piece;
         while (piece.size() < 64 * 1024) piece += "MASK=2\n";
         while (c.Send(piece)) {
         }
       },
       kExitBlocked},
      {"reset in the middle of the body",
       [](RawConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nRESPONSE=1\nMASK=2\nCACHE=");
         c.Reset();
       },
       kExitBlocked},
      {"accepts and never answers (the send time-out ends the wait)",
       [](RawConnection& c) { c.WaitForPeerClose(); },
       kExitAllowed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer faulty([&](RawConnection& connection) {
      if (connection.ReadRequestHead().empty()) return;
      c.serve(connection);
    });
    PointHostsAt(faulty.address());
    // A directory of its own for each case, so no cached answer stands in for the query.
    RunResult result = Request("http://games.test/case-" + std::to_string(++n) + "/index.html");
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    ASSERT_TRUE(ResidentRuns()) << ReadFile(Log());
  }
  const std::size_t peak = StatusBytes(resident_.pid(), "VmHWM");
  RecordProperty("quorin7_peak_resident_kb", std::to_string(peak / 1024));
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's quarantine keeps freed memory resident
  EXPECT_LT(peak, 256u << 20);
#endif

  PointHostsAt(service_address_);
  RunResult healthy = Request("http://games.test/after-the-faults/index.html");
  EXPECT_EQ(healthy.exit_code, kExitBlocked) << healthy.output;
}

// A service that demands proxy credentials again and again keeps the worker in the credentials
// dialog until the person cancels it; the request is then decided as with an unreachable service.
TEST_F(FaultProgramTest, EndlessProxyAuthenticationEndsWhenTheDialogIsCancelled) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn());
  std::atomic<int> demands{0};
  RawHttpServer demanding([&](RawConnection& connection) {
    if (connection.ReadRequestHead().empty()) return;
    ++demands;
    connection.Send(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"q7\"\r\n"
        "Content-Length: 7\r\nConnection: close\r\n\r\nMASK=2\n");
  });
  PointHostsAt(demanding.address());
  Child client = SpawnProgram("layer-client", {"--timeout", "120000", "--get", "http://games.test/proxy/"},
                              (root() / "client.log").string());
  constexpr int kRetries = 3;
  for (int i = 0; i < kRetries; ++i) {
    ASSERT_EQ(Ui({"wait", "--title", "Proxy Authentication", "--timeout", "20000"}).exit_code, 0);
    ASSERT_EQ(Ui({"type", "Proxy Authentication", "1001", "someone"}).exit_code, 0);
    ASSERT_EQ(Ui({"type", "Proxy Authentication", "1002", "guess-" + std::to_string(i)}).exit_code, 0);
    ASSERT_EQ(Ui({"click", "Proxy Authentication", "1"}).exit_code, 0);
    ASSERT_TRUE(WaitUntil([&] { return demands == i + 2; }, 20s)) << "retry " << i;
  }
  ASSERT_EQ(Ui({"wait", "--title", "Proxy Authentication", "--timeout", "20000"}).exit_code, 0);
  ASSERT_EQ(Ui({"click", "Proxy Authentication", "2"}).exit_code, 0);
  EXPECT_EQ(client.Wait(30s), kExitAllowed) << ReadFile(root() / "client.log");
  EXPECT_EQ(demands, kRetries + 1);
  EXPECT_TRUE(ResidentRuns());
}

// The service's address answers with a redirect to where the service now lives: login and
// verdicts follow it, as they would through the system's own Internet API.
TEST_F(FaultProgramTest, ServiceBehindARedirectStillDecides) {
  std::atomic<int> redirected{0};
  RawHttpServer mover([&](RawConnection& connection) {
    const std::string head = connection.ReadRequestHead();
    if (head.empty()) return;
    ++redirected;
    connection.Send("HTTP/1.1 302 Found\r\nLocation: http://" + service_address_ + RequestTarget(head) +
                    "\r\nContent-Length: 6\r\nConnection: close\r\n\r\nmoved\n");
  });
  PointHostsAt(mover.address());
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn());
  EXPECT_EQ(Request("http://games.test/moved/").exit_code, kExitBlocked);
  EXPECT_EQ(Request("http://news.test/moved/").exit_code, kExitAllowed);
  EXPECT_GE(redirected, 4);  // two syncs of the login and two verdicts
}

// SIGKILL while 100 requests wait for the login: every client learns at once that the program is
// gone, and the next start becomes resident over what the killed one left behind.
TEST_F(FaultProgramTest, KilledWhileRequestsWaitEveryClientEndsAndTheNextStartWorks) {
  // No settings: no group, so requests pass the login gate and wait for a login that never comes.
  Child killed;
  ASSERT_NO_FATAL_FAILURE(StartControlProgram(killed, Log()));
  const pid_t killed_pid = killed.pid();
  constexpr int kClients = 4;
  constexpr int kPerClient = 25;
  std::vector<Child> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(SpawnProgram("layer-client",
                                   {"--timeout", "120000", "--count", std::to_string(kPerClient),
                                    "--concurrency", std::to_string(kPerClient), "--get", "http://news.test/"},
                                   (root() / ("client-" + std::to_string(i) + ".log")).string()));
  }
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(Log()), "accepted ") == kClients * kPerClient; }, 60s))
      << ReadFile(Log());
  killed.Kill(SIGKILL);  // and reaped

  // Well within the clients' own 120 s time-out.
  for (int i = 0; i < kClients; ++i) {
    const std::string output = (root() / ("client-" + std::to_string(i) + ".log")).string();
    EXPECT_EQ(clients[i].Wait(60s), kExitNoControlProgram) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("failed " + std::to_string(kPerClient)), std::string::npos)
        << ReadFile(output);
  }

  WriteSettings();
  std::filesystem::remove(Log());
  ASSERT_NO_FATAL_FAILURE(StartControlProgram(resident_, Log()));
  ASSERT_NE(framework::FindWindow("StateServer"), 0u);

  // Nothing of the killed program or its clients is left: window entries, its endpoint and lock,
  // its automation socket, the requests' events.
  const std::string dead = std::to_string(killed_pid);
  char dead_windows[9];  // a window handle starts with its process id in hex
  std::snprintf(dead_windows, sizeof dead_windows, "%08x", static_cast<unsigned>(killed_pid));
  std::vector<std::string> stale;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root() / "run")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(dead + ".") || name.starts_with(dead_windows) || name.find("SSEvent") != std::string::npos)
      stale.push_back(entry.path().string());
  }
  EXPECT_TRUE(stale.empty()) << testing::PrintToString(stale);
  EXPECT_EQ(Request("http://games.test/after-the-kill/").exit_code, kExitBlocked);
}

// Memory runs out while a large request is taken in, at whichever step the limit strikes (the
// window endpoint's buffer, the handler's copies, the worker's thread): the request is refused,
// the program lives on and decides the next request.
TEST_F(FaultProgramTest, OutOfMemoryWhileARequestIsTakenInRefusesItAndTheProgramLivesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit starves the sanitizer's own allocator";
#endif
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn());
  const framework::HWND window = framework::FindWindow("StateServer");
  ASSERT_NE(window, 0u);
  constexpr std::size_t kPayload = 30u << 20;
  std::string payload = "4242 GET /big HTTP/1.1\r\nHost: big.test\r\nX-Pad: ";
  payload.resize(kPayload - 4, 'p');
  payload += "\r\n\r\n";
  auto send = [&](std::int32_t number) {
    framework::COPYDATASTRUCT data;
    data.dwData = static_cast<framework::ULONG_PTR>(number);
    data.cbData = static_cast<framework::DWORD>(payload.size());
    data.lpData = payload.data();
    return framework::SendMessage(window, framework::WM_COPYDATA, 0, reinterpret_cast<framework::LPARAM>(&data));
  };
  // From too little room for the payload itself upwards, in steps much finer than the payload,
  // so that some step leaves room for the endpoint's buffer but not for every copy after it,
  // whatever the allocator's layout on this machine. The room counts from the size the program
  // has just before each send: earlier sends may leave mappings behind.
  std::int32_t number = 0;
  std::vector<framework::LRESULT> results;
  for (std::size_t room = 8u << 20; room <= 256u << 20 && (results.empty() || results.back() == 0);
       room += 2u << 20) {
    SCOPED_TRACE(room);
    const std::size_t base = StatusBytes(resident_.pid(), "VmSize");
    ASSERT_GT(base, 0u);
    rlimit limit{base + room, RLIM_INFINITY};
    ASSERT_EQ(prlimit(resident_.pid(), RLIMIT_AS, &limit, nullptr), 0);
    const framework::LRESULT accepted = send(++number);
    EXPECT_TRUE(accepted == 0 || accepted == 1) << accepted;
    results.push_back(accepted);
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(resident_.pid(), RLIMIT_AS, &unlimited, nullptr), 0);
    ASSERT_TRUE(ResidentRuns()) << ReadFile(Log());
  }
  EXPECT_EQ(results.back(), 1) << "enough room for every copy is accepted";
  EXPECT_EQ(results.front(), 0) << "with no room for the payload it is refused";
  EXPECT_NE(ReadFile(Log()).find("quorin7: Caught error: std::bad_alloc"), std::string::npos)
      << "some limit struck inside the handler, which reports it\n" << ReadFile(Log());
  EXPECT_EQ(send(++number), 1) << "with room again it is accepted";
  EXPECT_EQ(Request("http://games.test/after-the-shortage/").exit_code, kExitBlocked);
}

// A data file replaced by a process that is killed at any moment is the old file or the new one,
// never a mixture or a part.
TEST_F(FaultProgramTest, DataFileKilledWhileBeingReplacedIsOldOrNewNeverTorn) {
  // Two copies that differ in every byte and in length.
  std::string copies[2];
  for (int i = 0; i < 300000; ++i) copies[0] += "A1";
  for (int i = 0; i < 200000; ++i) copies[1] += "B2";
  std::atomic<int> served{0};
  RawHttpServer service([&](RawConnection& connection) {
    if (connection.ReadRequestHead().empty()) return;
    const std::string& copy = copies[served++ % 2];
    connection.Send(Answer("200 OK", "RESPONSE=1\nGROUPDATA=" + copy + "\n"));
  });
  const std::filesystem::path file = DataFolder() / "group.hsh";
  std::ofstream(file) << copies[1];
  std::minstd_rand random(20261213);
  constexpr int kKills = 30;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE(i);
    const int before = served;
    Child replacer = testing_support::SpawnChild(
        "replacer", {DataFolder().string() + "/", "http://" + service.address() + "/v700.php"});
    // Let it replace the file a few times, then kill it somewhere in its work.
    ASSERT_TRUE(WaitUntil([&] { return served >= before + 2 + i % 3; }, 30s));
    const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
    while (std::chrono::steady_clock::now() < spin_until) {
    }
    replacer.Kill(SIGKILL);  // and reaped
    const std::string contents = ReadFile(file);
    ASSERT_TRUE(contents == copies[0] || contents == copies[1])
        << "a file of " << contents.size() << " bytes starting " << contents.substr(0, 8);
  }
}

// The registry and the socket catalog locked for longer than their busy time-out, unwritable, or
// damaged: the commands and the control program say why in so many words and do not crash; once
// the store is sound again the next run works.
TEST_F(FaultProgramTest, LockedUnwritableOrDamagedStoresAreReportedAndRecoveredFrom) {
  // Written by regtool: a connection of this process would keep the locker from its lock.
  const std::string key = "Software\\Orbenix\\WardlaneWin";
  const std::vector<std::vector<std::string>> settings = {
      {"GROUP", "--sz", "family"},
      {"PATH", "--sz", DataFolder().string()},
      {"LAST_USER", "--sz", "ann"},
      {"AUTO", "--dword", "1"},
      {"EUP", "--sz", control::DataFileScrambler::ScrambleToText("annpw")},
      {"SHOW_BLOCKED", "--dword", "0"},
  };
  for (const auto& setting : settings) {
    std::vector<std::string> args = {"set", key, setting[0], setting[1], setting[2]};
    ASSERT_EQ(RunProgram("regtool", args).exit_code, 0);
  }
  ASSERT_EQ(RunProgram("wsccatalog").exit_code, 0);  // seeds the catalog
  const std::filesystem::path stores[] = {root() / "registry.db", root() / "winsock.db"};
  std::vector<Child> lockers;
  std::string saved_headers[2];
  struct Fault {
    const char* name;
    std::function<void()> apply;
    std::function<void()> undo;
    const char* reason;
  };
  const Fault faults[] = {
      {"locked by another process",
       [&] {
         for (const auto& store : stores) {
           lockers.push_back(testing_support::SpawnChild("locker", {store.string()}));
           ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(store.string() + ".locked"); }));
         }
       },
       [&] {
         lockers.clear();  // kills them
         for (const auto& store : stores) std::filesystem::remove(store.string() + ".locked");
       },
       "database is locked"},
      {"not writable",
       [&] { for (const auto& store : stores) chmod(store.c_str(), 0400); },
       [&] { for (const auto& store : stores) chmod(store.c_str(), 0600); },
       "unable to open database file: Permission denied"},
      {"damaged",
       [&] {
         for (int i = 0; i < 2; ++i) {
           std::fstream file(stores[i], std::ios::in | std::ios::out | std::ios::binary);
           saved_headers[i].resize(100);
           file.read(saved_headers[i].data(), 100);
           file.seekp(0);
           file << std::string(100, '#');
         }
       },
       [&] {
         for (int i = 0; i < 2; ++i) {
           std::fstream file(stores[i], std::ios::in | std::ios::out | std::ios::binary);
           file << saved_headers[i];
         }
       },
       "file is not a database"},
  };
  // Root passes by file modes; the commands then run without that privilege, as a user would.
  auto as_user = [](const std::string& program, std::vector<std::string> args) {
    if (geteuid() != 0) return std::make_pair(BinPath(program), args);
    args.insert(args.begin(), {"--inh-caps=-dac_override,-dac_read_search",
                               "--bounding-set=-dac_override,-dac_read_search", BinPath(program)});
    return std::make_pair(std::string("/usr/bin/setpriv"), args);
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    ASSERT_NO_FATAL_FAILURE(fault.apply());
    // All three at once: a lock holds each of them for the whole busy time-out.
    const std::filesystem::path regtool_log = root() / "regtool.log", catalog_log = root() / "wsccatalog.log";
    std::filesystem::remove(Log());
    auto [regtool, regtool_args] = as_user("regtool", {"get", key, "GROUP"});
    auto [catalog, catalog_args] = as_user("wsccatalog", {});
    auto [program, program_args] = as_user("quorin7", {});
    Child regtool_run = SpawnProgram(regtool, regtool_args, regtool_log.string());
    Child catalog_run = SpawnProgram(catalog, catalog_args, catalog_log.string());
    resident_ = SpawnProgram(program, program_args, Log().string());
    EXPECT_EQ(regtool_run.Wait(90s), 3);
    EXPECT_NE(ReadFile(regtool_log).find(std::string("registry.db: ") + fault.reason), std::string::npos)
        << ReadFile(regtool_log);
    EXPECT_EQ(catalog_run.Wait(90s), 3);
    EXPECT_NE(ReadFile(catalog_log).find(std::string("winsock.db: ") + fault.reason), std::string::npos)
        << ReadFile(catalog_log);
    ASSERT_NO_FATAL_FAILURE(WaitForStart(Log()));
    EXPECT_NE(ReadFile(Log()).find(std::string("settings cannot be read: ")), std::string::npos) << ReadFile(Log());
    EXPECT_NE(ReadFile(Log()).find(std::string("registry.db: ") + fault.reason), std::string::npos) << ReadFile(Log());
    EXPECT_TRUE(ResidentRuns());
    resident_.Kill(SIGTERM);
    EXPECT_EQ(resident_.Wait(30s), 0);

    fault.undo();
    RunResult value = RunProgram(regtool, regtool_args);
    EXPECT_EQ(value.exit_code, 0) << value.output;
    EXPECT_EQ(value.output, "family\n");
    RunResult listing = RunProgram(catalog, catalog_args);
    EXPECT_EQ(listing.exit_code, 0) << listing.output;
    std::filesystem::remove(Log());
    resident_ = SpawnProgram(program, program_args, Log().string());
    ASSERT_NO_FATAL_FAILURE(WaitForStart(Log()));
    EXPECT_NE(ReadFile(Log()).find("logged in as ann"), std::string::npos) << ReadFile(Log());
    resident_.Kill(SIGTERM);
    EXPECT_EQ(resident_.Wait(30s), 0);
  }
}

}  // namespace
