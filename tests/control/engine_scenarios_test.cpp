// How the resident control program judges each kind of layer request, seen from outside: the
// stand-in filtering service on a loopback port (its request log shows every query it answered),
// quorin7 headless on a private machine root, and layer-client or raw protocol messages as the layer.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/service/settings_store.h"
#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "protocol/connection_record.h"
#include "tests/control/program_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ReadFile;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

// Bits: 0 Adult, 1 Games, 2 News; ann's mask blocks Games. Her rules: one custom rule per action
// (0 block, 1 allow, 3 ask the service, 5 passed on as the verdict), each for its own /16, and a
// site rule that joins two captures of a GROUP line with "/".
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [
    {"prefix": "http://news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://games.test/", "categories": ["Games"], "cache": 1}
  ],
  "rule_keys": [
    {"key": "CR3=10.3.0.9:80", "categories": ["Games"], "cache": 1},
    {"key": "SR5=alt/games", "categories": ["Games"], "cache": 2}
  ],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 0,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 2, "PASS": "SID=ann-1",
               "CRULE": ["1:0:10.1.0.0/16:*:*:Blocked network", "2:1:10.2.0.0/16:*:*:",
                         "3:3:10.3.0.0/16:*:*:Ask", "4:5:10.4.0.0/16:*:*:"],
               "SRULE": ["5:/:GROUP (\\w+\\.)(\\w+\\s):Newsgroup"]}]
  }]
})";

constexpr framework::UINT kQueryVerdict = 0x8011;
constexpr framework::UINT kUninstallNotice = 0x8016;
constexpr const char* kQueryPrefix = "GET /v700.php?";

struct RequestCase {
  const char* name;
  std::vector<std::string> args;  // layer-client's request
  const char* verdict;            // the last verdict the layer reads
  const char* query;              // the one query it causes, exactly as logged; null: none
};

class EngineScenarioTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartService(kAccounts)); }

  void TearDown() override {
    if (resident_) StopResident();
  }

  void StartResident() {
    log_ = root() / ("quorin7-" + std::to_string(starts_++) + ".log");
    resident_ = SpawnProgram("quorin7", {}, log_.string());
    ASSERT_NO_FATAL_FAILURE(WaitForStart(log_));
    window_ = framework::FindWindow("StateServer");
    ASSERT_NE(window_, 0u);
  }

  // The installed group's settings show no blocked-site dialog: blocked requests end at once.
  // Logging in syncs ann's data file twice (for her password, then for her mask and rules). The
  // service logs a query just after answering it, so the second may reach its log after the
  // resident has started: waiting for both keeps them out of the first case's count.
  void StartLoggedIn() {
    WriteSettings();
    StartResident();
    ASSERT_NE(ReadFile(log_).find("logged in as ann"), std::string::npos) << ReadFile(log_);
    auto login_syncs = [&] {
      const auto queries = Queries();
      return std::count_if(queries.begin(), queries.end(), [](const std::string& query) {
        return query.find("&USERCKSUM=") != std::string::npos;
      });
    };
    ASSERT_TRUE(WaitUntil([&] { return login_syncs() >= 2; })) << ReadFile(ServiceLog());
  }

  void StopResident() {
    resident_->Kill(SIGTERM);
    EXPECT_EQ(resident_->Wait(10s), 0);
    resident_.reset();
  }

  // Every query the service answered, oldest first, as its log line.
  std::vector<std::string> Queries() const {
    std::vector<std::string> queries;
    std::istringstream log(ReadFile(ServiceLog()));
    for (std::string line; std::getline(log, line);) {
      if (line.rfind(kQueryPrefix, 0) == 0) queries.push_back(line);
    }
    return queries;
  }

  // Each case causes at most the one query given, and that query carries exactly its pieces: the
  // fragment of ann's PASS= comes before URL= in web queries and is never sent with a rule key.
  void CheckRequests(const std::vector<RequestCase>& cases) {
    for (const RequestCase& c : cases) {
      const std::size_t before = Queries().size();
      auto result = Layer(c.args);
      EXPECT_NE(result.output.find(std::string("verdict: ") + c.verdict + "\n"), std::string::npos)
          << c.name << "\n" << result.output;
      if (c.query == nullptr) {
        EXPECT_EQ(Queries().size(), before) << c.name << ": asked " << Queries().back();
        continue;
      }
      EXPECT_TRUE(WaitUntil([&] { return Queries().size() > before; })) << c.name;
      EXPECT_EQ(Queries().size(), before + 1) << c.name;
      EXPECT_EQ(Queries().back(), std::string(kQueryPrefix) + c.query + " 200") << c.name;
    }
  }

  // Sends one text-form request as the layer would and waits until its verdict is stored.
  void SendText(const std::string& pid_text, std::int32_t number, const std::string& request) {
    platform::NamedEvent event = platform::NamedEvent::Create(
        "Layer->SSEvent->" + pid_text + "->" + std::to_string(number), false, false);
    std::string payload = pid_text + " " + request;
    framework::COPYDATASTRUCT data{static_cast<framework::ULONG_PTR>(number),
                                   static_cast<framework::DWORD>(payload.size()), payload.data()};
    ASSERT_EQ(SendCopyData(data), 1);
    ASSERT_EQ(event.Wait(20000), platform::WaitResult::kSignaled);
  }

  framework::LRESULT SendCopyData(framework::COPYDATASTRUCT& data) {
    return framework::SendMessage(window_, framework::WM_COPYDATA, 0, reinterpret_cast<framework::LPARAM>(&data));
  }

  framework::LRESULT QueryVerdict(std::uint32_t pid, std::int32_t number) {
    return framework::SendMessage(window_, kQueryVerdict, pid, number);
  }

  std::string RegistryGuid() {
    platform::RegistryKey key;
    std::string guid;
    if (key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS) != 0 || key.QueryString("GUID", guid) != 0) {
      return "<missing>";
    }
    return guid;
  }

  std::optional<Child> resident_;
  std::filesystem::path log_;
  int starts_ = 0;
  framework::HWND window_ = 0;
};

TEST_F(EngineScenarioTest, ConnectionsFollowTheActionOfTheirRule) {
  StartLoggedIn();
  auto connect = [](const char* target) {
    return std::vector<std::string>{"--connect", target, "--program", "C:\\Apps\\Chat.exe"};
  };
  const std::vector<RequestCase> cases = {
      {"action 0 blocks", connect("10.1.0.7:80"), "0", nullptr},
      {"action 1 allows", connect("10.2.0.7:80"), "1", nullptr},
      {"action 3, service allows", connect("10.3.0.1:80"), "2", "GN=family&UN=ann&CR3=10.3.0.1:80"},
      {"action 3, service blocks", connect("10.3.0.9:80"), "0", "GN=family&UN=ann&CR3=10.3.0.9:80"},
      {"action 3, answered from the cache", connect("10.3.0.1:80"), "2", nullptr},
      {"action 5 is the verdict", connect("10.4.0.7:80"), "5", nullptr},
      {"no rule matches", connect("192.168.7.7:80"), "1", nullptr},
  };
  CheckRequests(cases);
}

TEST_F(EngineScenarioTest, TextRequestsAskAboutTheirUrlOrSiteRuleKey) {
  StartLoggedIn();
  const std::vector<RequestCase> cases = {
      {"web request", {"--get", "http://news.test/p/q.html?a=1&b=2"}, "1",
       "GN=family&UN=ann&SID=ann-1&URL=http://news.test/p/q.html?a=1+b=2"},
      {"site rule key blocked", {"--text", "GROUP alt.games\r\n"}, "0", "GN=family&UN=ann&SR5=alt/games"},
      {"site rule key allowed", {"--text", "GROUP comp.lang\r\nARTICLE 1\r\n"}, "1",
       "GN=family&UN=ann&SR5=comp/lang"},
      {"site rule keys are never cached", {"--text", "GROUP alt.games\r\n"}, "0",
       "GN=family&UN=ann&SR5=alt/games"},
      {"GROUP line no site rule matches", {"--text", "GROUP x\r\n"}, "1", nullptr},
  };
  CheckRequests(cases);
}

// An unreachable service allows the request, and that answer is not remembered: once the service
// is back, the same request is asked about again and blocked.
TEST_F(EngineScenarioTest, UnreachableServiceAllowsWithoutCaching) {
  StartLoggedIn();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* allowed;  // verdict while the service cannot be reached
  };
  const std::vector<Case> cases = {
      {"web request", {"--get", "http://games.test/arcade/index.html"}, "1"},
      {"connection asking the service", {"--connect", "10.3.0.9:80", "--program", "C:\\a.exe"}, "2"},
  };
  for (const Case& c : cases) {
    PointHostsAt("127.0.0.1:1");
    auto unreachable = Layer(c.args);
    EXPECT_NE(unreachable.output.find(std::string("verdict: ") + c.allowed + "\n"), std::string::npos)
        << c.name << "\n" << unreachable.output;
    PointHostsAt(service_address_);
    const std::size_t before = Queries().size();
    auto reachable = Layer(c.args);
    EXPECT_EQ(reachable.exit_code, 1) << c.name << "\n" << reachable.output;
    WaitUntil([&] { return Queries().size() > before; });  // the service logs just after answering
    EXPECT_EQ(Queries().size(), before + 1) << c.name;
  }
}

TEST_F(EngineScenarioTest, SamePidAndNumberOverwriteEachOther) {
  StartLoggedIn();
  protocol::ConnectionRecord record;
  const std::string program = "C:\\bin\\tool.exe";
  const std::string address = "10.4.0.1";  // rule action 5
  std::copy(program.begin(), program.end(), record.programPath.begin());
  std::copy(address.begin(), address.end(), record.address.begin());
  record.port = 80;
  record.processId = 4343;
  record.requestNumber = 5;
  platform::NamedEvent event = platform::NamedEvent::Create("Layer->SSEvent->4343->5", false, false);
  auto bytes = record.ToBytes();
  framework::COPYDATASTRUCT data{0, static_cast<framework::DWORD>(bytes.size()), bytes.data()};
  ASSERT_EQ(SendCopyData(data), 1);
  ASSERT_EQ(event.Wait(20000), platform::WaitResult::kSignaled);

  SendText("4343", 5, "GET /a/b.html HTTP/1.1\r\nHost: news.test\r\n\r\n");
  EXPECT_EQ(QueryVerdict(4343, 5), 1) << "the later verdict replaced the rule's 5";
  EXPECT_EQ(QueryVerdict(4343, 5), 0) << "the first query removed it";
}

// The verdict is stored under the process-id text as written; the query key is the plain decimal
// form, so a text that differs from it never reads its verdict.
TEST_F(EngineScenarioTest, PidTextOtherThanPlainDecimalNeverReadsItsVerdict) {
  StartLoggedIn();
  struct Case {
    const char* pid_text;
    framework::LRESULT read;
  };
  const Case cases[] = {{"04343", 0}, {"+4343", 0}, {"4343", 1}};
  std::int32_t number = 20;
  for (const Case& c : cases) {
    SendText(c.pid_text, ++number, "GET /a/b.html HTTP/1.1\r\nHost: news.test\r\n\r\n");
    EXPECT_EQ(QueryVerdict(4343, number), c.read) << c.pid_text;
  }
}

TEST_F(EngineScenarioTest, UninstallNoticeLeavesTheProgramServing) {
  StartLoggedIn();
  ASSERT_TRUE(framework::PostMessage(window_, kUninstallNotice));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log_).find("stop event set") != std::string::npos; }));
  auto result = Layer({"--get", "http://news.test/after/notice.html"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_FALSE(resident_->Wait(0ms).has_value()) << "still resident";
}

// Without a group (no settings key, or GROUP empty) start-up opens the preferences window; the
// GUID is made by the first start that finds the key, kept, and sent with every checksum query.
TEST_F(EngineScenarioTest, SettingsAreReadWithTheirDefaultsAndTheGuidIsMadeOnce) {
  struct Case {
    const char* name;
    std::function<void()> write;
    bool opens_preferences;
  };
  const Case cases[] = {
      {"no settings key", [] {}, true},
      {"empty GROUP",
       [] {
         platform::RegistryKey key;
         ASSERT_EQ(key.Create(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
         key.SetString("GROUP", "");
       },
       true},
      {"group installed", [this] { WriteSettings(); }, false},
  };
  std::string guid_without_key;
  for (const Case& c : cases) {
    c.write();
    StartResident();
    EXPECT_EQ(ReadFile(log_).find("open preferences") != std::string::npos, c.opens_preferences)
        << c.name << "\n" << ReadFile(log_);
    StopResident();
    if (guid_without_key.empty()) guid_without_key = RegistryGuid();
  }
  EXPECT_EQ(guid_without_key, "<missing>") << "a start without the key writes nothing";

  const std::string guid = RegistryGuid();
  EXPECT_TRUE(std::regex_match(guid, std::regex("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}",
                                                std::regex::icase)))
      << guid;
  StartResident();
  ASSERT_NE(ReadFile(log_).find("logged in as ann"), std::string::npos) << ReadFile(log_);
  EXPECT_EQ(RegistryGuid(), guid);
  std::size_t sent = 0;
  for (const std::string& query : Queries()) {
    if (query.find("GUID=") == std::string::npos) continue;
    EXPECT_NE(query.find("GUID=" + guid + " "), std::string::npos) << query;
    ++sent;
  }
  EXPECT_GE(sent, 3u) << "both logged-in starts synchronise the data files";
}

}  // namespace
