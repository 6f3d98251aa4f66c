// The control program as real processes on a private machine root: the stand-in filtering service
// on a loopback port, quorin7 (headless, traced to a log file) and layer-client as the socket layer.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "framework/automation/automation_endpoint.h"
#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "platform/named_event.h"
#include "protocol/connection_record.h"
#include "tests/control/program_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BinPath;
using testing_support::Child;
using testing_support::CountOf;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

// Bits: 0 Adult, 1 Games, 2 News. Ann's mask blocks Games.
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [
    {"prefix": "http://news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://games.test/", "categories": ["Games"], "cache": 1}
  ],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 2,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 2, "PASS": "SID=ann-1"}]
  }]
})";

// Each test gets the service started with kAccounts. residents_ and logs_ grow in step, so index n
// names both a spawned quorin7 and its trace file.
class ControlProgramTest : public testing_support::ProgramFixture {
 protected:
  // ASSERT_NO_FATAL_FAILURE ends SetUp when StartService fails, so no test body runs without the
  // service.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartService(kAccounts)); }

  void TearDown() override {
    // Every instance the test spawned gets SIGTERM and up to 10 s to end, including ones the test
    // already stopped itself.
    for (Child& child : residents_) {
      child.Kill(SIGTERM);
      child.Wait(10s);
    }
  }

  // The settings of an installed group with ann logged in automatically.
  void WriteSettings(const std::string& saved_password = "annpw", std::uint32_t auto_login = 1) {
    // The default password "annpw" is ann's UPW in kAccounts, so automatic login succeeds. Any
    // other password makes it fail.
    ProgramFixture::WriteSettings({.auto_login = auto_login, .saved_password = saved_password});
  }

  // Starts quorin7 with its trace in quorin7-N.log; returns N.
  std::size_t Spawn(const std::vector<std::string>& args = {}) {
    // n is read before push_back, so it is the new entry's index in both vectors: the first spawn
    // gets 0 and writes quorin7-0.log.
    std::size_t n = logs_.size();
    logs_.push_back(root() / ("quorin7-" + std::to_string(n) + ".log"));
    residents_.push_back(SpawnProgram("quorin7", args, logs_.back().string()));
    return n;
  }
  // The trace is read in full on every call, so callers polling it see lines added since the last
  // read.
  std::string Log(std::size_t n) const { return ReadFile(logs_[n]); }

  // Starts the resident instance and waits until its start-up is done.
  void StartResident() {
    std::size_t n = Spawn();
    ASSERT_NO_FATAL_FAILURE(WaitForStart(logs_[n]));
    // Every message test sends to window_, so a missing "StateServer" window (0) must end the test
    // here.
    window_ = framework::FindWindow("StateServer");
    ASSERT_NE(window_, 0u);
  }

  // Counts matching lines at this moment, without waiting for late log lines.
  std::size_t ServiceQueries(const std::string& part) { return CountOf(ReadFile(ServiceLog()), part); }
  // The service logs a request just after answering it: wait for up to `expected` lines to appear,
  // then count them.
  std::size_t ServiceQueries(const std::string& part, std::size_t expected) {
    // The result of WaitUntil is ignored: after 5 s the count is taken anyway, and the caller's
    // EXPECT reports a short count together with the log.
    WaitUntil([&] { return ServiceQueries(part) >= expected; }, std::chrono::seconds(5));
    return ServiceQueries(part);
  }

  std::vector<Child> residents_;
  std::vector<std::filesystem::path> logs_;
  framework::HWND window_ = 0;
};

TEST_F(ControlProgramTest, WebRequestsAreJudgedByMaskAndCachedByDirectory) {
  WriteSettings();
  StartResident();

  // The query's "&" shows up as "+" in the logged URL= value, and the trailing space in the
  // expected text pins the end of the address.
  auto allowed = Layer({"--number", "1", "--get", "http://news.test/world?x=1&y=2"});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.output;
  EXPECT_NE(allowed.output.find("verdict: 1"), std::string::npos);
  EXPECT_EQ(ServiceQueries("URL=http://news.test/world?x=1+y=2 ", 1), 1u) << ReadFile(ServiceLog());

  // CACHE=1 stored the full address; lookups use the directory of the new address.
  auto other_directory = Layer({"--number", "2", "--get", "http://news.test/world/b.html"});
  EXPECT_EQ(other_directory.exit_code, 0) << other_directory.output;
  EXPECT_EQ(ServiceQueries("URL=http://news.test/world/b.html ", 1), 1u) << "not cached yet";
  Layer({"--number", "3", "--get", "http://news.test/world"});
  auto cached = Layer({"--number", "4", "--get", "http://news.test/world/c.html"});
  EXPECT_EQ(cached.exit_code, 0) << cached.output;
  EXPECT_EQ(ServiceQueries("URL=http://news.test/world/c.html"), 0u) << "answered from the cache";

  // ann's MASK 2 is bit 1, Games, so games.test is blocked. layer-client exits 1 for verdict 0, 0
  // for verdict 1, and 2 when the request is refused.
  auto blocked = Layer({"--number", "5", "--get", "http://games.test/arcade/index.html"});
  EXPECT_EQ(blocked.exit_code, 1) << blocked.output;
  EXPECT_NE(blocked.output.find("verdict: 0"), std::string::npos);
}

TEST_F(ControlProgramTest, VerdictQueryReturnsTheVerdictOnce) {
  WriteSettings();
  StartResident();
  // The test process's own pid serves as the layer's pid, so the event name and the query key use
  // the same number.
  const std::int32_t pid = static_cast<std::int32_t>(::getpid());
  // The event is created before the request so that it exists when the program signals verdict 9
  // for this pid.
  platform::NamedEvent event =
      platform::NamedEvent::Create("Layer->SSEvent->" + std::to_string(pid) + "->9", false, false);
  // The text form is the pid, a space, then the request. The Host header and path name
  // news.test/x/y, which the News site allows.
  std::string payload = std::to_string(pid) + " GET /x/y HTTP/1.1\r\nHost: news.test\r\n\r\n";
  framework::COPYDATASTRUCT data{9, static_cast<framework::DWORD>(payload.size()), payload.data()};
  ASSERT_EQ(framework::SendMessage(window_, framework::WM_COPYDATA, 0, reinterpret_cast<framework::LPARAM>(&data)), 1);
  ASSERT_EQ(event.Wait(20000), platform::WaitResult::kSignaled);
  // 0x8011, named the verdict query in the other program test, takes the pid and the number and
  // returns the stored verdict, 1 here.
  EXPECT_EQ(framework::SendMessage(window_, 0x8011, pid, 9), 1);
  EXPECT_EQ(framework::SendMessage(window_, 0x8011, pid, 9), 0) << "the first query removed it";
}

TEST_F(ControlProgramTest, RefusedRequests) {
  WriteSettings();
  StartResident();
  // Passing the resident's own pid makes these requests look as if they come from the control
  // program itself.
  const std::string resident_pid = std::to_string(residents_[0].pid());
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"text from the control program itself", {"--pid", resident_pid, "--get", "http://news.test/a"}},
      {"record from the control program itself",
       {"--pid", resident_pid, "--connect", "10.1.2.3:80", "--program", "C:\\a.exe"}},
      {"text that is neither a web request nor a GROUP line", {"--text", "POST /a HTTP/1.1\r\n\r\n"}},
      {"GROUP not at the start of the text", {"--text", "X GROUP alt.test\r\n"}},
  };
  for (const Case& c : cases) {
    auto result = Layer(c.args);
    // Refusal means exit code 2 and "accepted: 0", not a verdict.
    EXPECT_EQ(result.exit_code, 2) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find("accepted: 0"), std::string::npos) << c.name;
  }
}

TEST_F(ControlProgramTest, RecordShorterThanItsSizeIsRefused) {
  WriteSettings();
  StartResident();
  // Only pid and number are set. Those two fields are all the refusal check and the event name
  // need.
  protocol::ConnectionRecord record;
  record.processId = 4242;
  record.requestNumber = 1;
  auto bytes = record.ToBytes();
  platform::NamedEvent event = platform::NamedEvent::Create("Layer->SSEvent->4242->1", false, false);
  // 0, 300 and 303 bytes all fall short of the full record, so the program answers 0 to each.
  for (framework::DWORD size : {framework::DWORD{0}, framework::DWORD{300}, framework::DWORD{303}}) {
    framework::COPYDATASTRUCT data{0, size, bytes.data()};
    EXPECT_EQ(framework::SendMessage(window_, framework::WM_COPYDATA, 0, reinterpret_cast<framework::LPARAM>(&data)), 0)
        << size << " bytes";
  }
  // The same bytes sent at their full size are accepted with 1.
  framework::COPYDATASTRUCT whole{0, static_cast<framework::DWORD>(bytes.size()), bytes.data()};
  EXPECT_EQ(framework::SendMessage(window_, framework::WM_COPYDATA, 0, reinterpret_cast<framework::LPARAM>(&whole)), 1);
}

TEST_F(ControlProgramTest, AutomaticLoginFetchesTheUserFile) {
  WriteSettings();
  StartResident();
  EXPECT_NE(Log(0).find("logged in as ann"), std::string::npos) << Log(0);
  // Logging in writes ann.hsh into the data folder. It must not be empty.
  const std::string user_file = ReadFile(DataFolder() / "ann.hsh");
  EXPECT_FALSE(user_file.empty());
  // The first lookup has no file (checksum "0"); loading the mask sends the new file's checksum.
  EXPECT_EQ(ServiceQueries("UN=ann&USERCKSUM=0&", 1), 1u) << ReadFile(ServiceLog());
  // Waits for up to two USERCKSUM queries and expects exactly two: the lookup and the mask load.
  EXPECT_EQ(ServiceQueries("USERCKSUM=", 2), 2u);
  // AUTO stays 1 after a successful automatic login.
  EXPECT_EQ(Setting("AUTO"), "1");
}

TEST_F(ControlProgramTest, FailedAutomaticLoginSwitchesItOff) {
  WriteSettings("not-the-password");
  StartResident();
  EXPECT_NE(Log(0).find("nobody logged in"), std::string::npos) << Log(0);
  // After the wrong password, automatic login is switched off and EUP is cleared.
  EXPECT_EQ(Setting("AUTO"), "0");
  EXPECT_EQ(Setting("EUP"), "");
}

// Nobody logged in and no automatic login: a request first refreshes the user list from group.hsh,
// then waits in the login dialog; cancelling the dialog blocks it at once.
TEST_F(ControlProgramTest, LoginGateLoadsTheUserListFirst) {
  // No saved password and auto_login 0 leave nobody logged in after start-up.
  WriteSettings("", 0);
  StartResident();
  EXPECT_FALSE(std::filesystem::exists(DataFolder() / "group.hsh"));
  const std::filesystem::path layer_log = root() / "layer.log";
  // The request runs in the background with a 20000 ms timeout, so it stays waiting while the
  // dialog is open.
  Child waiting = SpawnProgram("layer-client", {"--timeout", "20000", "--number", "1", "--get", "http://news.test/a"},
                               layer_log.string());
  const std::string pid = std::to_string(residents_[0].pid());
  // Blocks until the resident shows a window from template 140, the dialog the request waits in.
  auto login = RunProgram("uictl", {"--pid", pid, "wait", "--template", "140", "--timeout", "20000"});
  ASSERT_EQ(login.exit_code, 0) << login.output;
  // Checksum 0 is sent because no group.hsh existed before this request.
  EXPECT_EQ(ServiceQueries("GROUPCKSUM=0&", 1), 1u) << ReadFile(ServiceLog());
  EXPECT_FALSE(ReadFile(DataFolder() / "group.hsh").empty());
  // Escape sent to dialog #140 cancels it, which must block the waiting request.
  EXPECT_EQ(RunProgram("uictl", {"--pid", pid, "key", "#140", "escape"}).exit_code, 0);
  EXPECT_EQ(waiting.Wait(), 1) << ReadFile(layer_log);
  EXPECT_NE(ReadFile(layer_log).find("verdict: 0"), std::string::npos) << ReadFile(layer_log);

  // With the service unreachable the request is refused.
  std::ofstream(root() / "hosts") << "service.halvex.test 127.0.0.1:1\n";
  auto refused = Layer({"--number", "2", "--get", "http://news.test/a"});
  // Exit 2 means refused, unlike the cancelled dialog's verdict 0.
  EXPECT_EQ(refused.exit_code, 2) << refused.output;
}

TEST_F(ControlProgramTest, OneOfTwoSimultaneousStartsStaysResident) {
  WriteSettings();
  Spawn();
  Spawn();
  int ended = -1;
  // Polls both instances for up to 30 s. Wait(0ms) has a value only once that process has ended.
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 2; ++i) {
      if (residents_[i].Wait(0ms)) {
        ended = i;
        return true;
      }
    }
    return false;
  }, 30s));
  // With two instances, the one that did not end is at index 1 - ended.
  const int resident = 1 - ended;
  ASSERT_TRUE(WaitUntil([&] { return Log(resident).find("started:") != std::string::npos; }));
  // An empty result from Wait(300ms) means the process is still running.
  EXPECT_FALSE(residents_[resident].Wait(300ms).has_value()) << "the resident keeps running";
  // The second start handed over: the resident was asked to open its preferences.
  EXPECT_TRUE(WaitUntil([&] { return Log(resident).find("open preferences") != std::string::npos; }))
      << Log(resident);
}

TEST_F(ControlProgramTest, HandOverAsksForPreferencesUnlessNoPreferences) {
  WriteSettings();
  StartResident();
  // With -nopreferences the second start still exits 0 but asks the resident for nothing.
  auto quiet = RunProgram("quorin7", {"-nopreferences"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(CountOf(Log(0), "open preferences"), 0u);
  auto handover = RunProgram("quorin7");
  EXPECT_EQ(handover.exit_code, 0) << handover.output;
  // The plain second start makes exactly one "open preferences" appear in the resident's trace.
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(0), "open preferences") == 1; })) << Log(0);
}

TEST_F(ControlProgramTest, UninstallNoticeSetsTheStopEvent) {
  WriteSettings();
  StartResident();
  EXPECT_EQ(Log(0).find("stop event set"), std::string::npos);
  // PostMessage returns without waiting for handling, so the trace is polled afterwards.
  ASSERT_TRUE(framework::PostMessage(window_, 0x8016));
  EXPECT_TRUE(WaitUntil([&] { return Log(0).find("stop event set") != std::string::npos; })) << Log(0);
}

TEST_F(ControlProgramTest, TerminationEndsTheResidentThroughItsExit) {
  WriteSettings();
  StartResident();
  residents_[0].Kill(SIGTERM);
  // SIGTERM leads to exit code 0 with "ended" in the trace, and the StateServer window is gone.
  EXPECT_EQ(residents_[0].Wait(10s), 0) << Log(0);
  EXPECT_NE(Log(0).find("ended"), std::string::npos) << Log(0);
  EXPECT_EQ(framework::FindWindow("StateServer"), 0u);
}

// Whoever reaches the automation endpoint reads and drives the program's windows (the login pages,
// an administrator's session), so the program serves it only when its environment asks.
TEST_F(ControlProgramTest, AutomationIsServedOnlyWhenTheEnvironmentAsks) {
  WriteSettings();
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    // The variable is set or removed in this process before spawning, so the resident inherits
    // that state.
    asked ? setenv(framework::kUiAutomationVariable, "1", 1) : unsetenv(framework::kUiAutomationVariable);
    ASSERT_NO_FATAL_FAILURE(StartResident());
    const std::string pid = std::to_string(residents_.back().pid());
    auto tray = RunProgram("uictl", {"--pid", pid, "tray", "list"});
    // uictl exits 0 when the endpoint is served and 1 when it is not. The variable's name appears
    // in its output only in the refused case.
    EXPECT_EQ(tray.exit_code, asked ? 0 : 1) << tray.output;
    EXPECT_EQ(tray.output.find("QUORIN7_UI_AUTOMATION=1") != std::string::npos, !asked) << tray.output;
    // This instance is stopped before the next start, so each start finds a single StateServer
    // window.
    residents_.back().Kill(SIGTERM);
    ASSERT_EQ(residents_.back().Wait(10s), 0);
  }
}

// The override time scale is a switch of the program's test build only.
TEST_F(ControlProgramTest, OnlyTheTestBuildReadsTheOverrideTimeScale) {
  for (const auto& [program, has_switch] : {std::pair{"quorin7", false}, std::pair{"quorin7-test-timescale", true}}) {
    // Reads the built binary as bytes and looks for the variable's name as plain text.
    const std::string image = ReadFile(BinPath(program));
    ASSERT_FALSE(image.empty()) << program;
    EXPECT_EQ(image.find("QUORIN7_OVERRIDE_TIME_SCALE") != std::string::npos, has_switch) << program;
  }
}

TEST_F(ControlProgramTest, MissingResourceLibraryShowsThreeMessagesAndEnds) {
  // A copy of the program in a folder without quorin7.dll.
  std::filesystem::path lonely = root() / "lonely";
  std::filesystem::create_directories(lonely);
  // Only the executable is copied, so quorin7.dll is absent beside it.
  std::filesystem::copy_file(BinPath("quorin7"), lonely / "quorin7");
  Child program = SpawnProgram((lonely / "quorin7").string(), {}, (root() / "lonely.log").string());
  const std::string pid = std::to_string(program.pid());
  struct Box {
    const char* caption;
    const char* message;
  };
  const Box boxes[] = {
      {"Quorin7", "message \"Error num: 126\""},
      {"Error", "message \"quorin7.dll: cannot open shared object file"},
      {"Quorin7", "message \"Unable to locate quorin7.dll. Please reinstall your internet filtering software.\""},
  };
  // Each box waits for its answer before the next one appears.
  for (const Box& box : boxes) {
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] {
      // Polls uictl's window list until a message box with the expected caption appears.
      shown = RunProgram("uictl", {"--pid", pid, "list"}).output;
      return shown.find("messagebox \"" + std::string(box.caption) + "\"") != std::string::npos;
    })) << box.message << "\n" << shown;
    EXPECT_NE(shown.find(box.message), std::string::npos) << shown;
    // Answering ok dismisses this box, which lets the next one appear.
    EXPECT_EQ(RunProgram("uictl", {"--pid", pid, "answer", box.caption, "ok"}).exit_code, 0);
  }
  // After the last box the program exits 0 without ever creating the StateServer window.
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(framework::FindWindow("StateServer"), 0u);
}

}  // namespace
