// The control program's dialogs as a person meets them: the stand-in service on a loopback port,
// quorin7 headless on a private machine root, layer-client as the socket layer and uictl acting on
// the login dialog, the blocked-site dialog and the message boxes.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/core/control_app.h"
#include "control/service/settings_store.h"
#include "control/ui/blocked_site_dialog.h"
#include "platform/http_client.h"
#include "platform/registry.h"
#include "tests/control/program_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

// Bits: 0 Adult, 1 Games, 2 News. Ann's mask blocks Adult and Games; the group may override Games
// only. Bob's blocks nothing.
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [
    {"prefix": "http://news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://games.test/", "categories": ["Games"], "cache": 2},
    {"prefix": "http://casino.test/", "categories": ["Games"], "cache": 2},
    {"prefix": "http://adult.test/", "categories": ["Adult", "Games"], "cache": 2}
  ],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 2,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 3, "PASS": "SID=ann-1"},
              {"name": "bob", "UPW": "bobpw", "MASK": 0, "PASS": "SID=bob-1"}]
  }]
})";

// An override minute lasts 6 s in the test build of the program.
constexpr const char* kTimeScaleProgram = "quorin7-test-timescale";
// The value goes into the environment in SetUp. At 0.1, a one-minute override granted through the
// dialog ends in a few seconds, which BlockedAgain's 60 s window can wait out.
constexpr const char* kTimeScale = "0.1";

// uictl names a dialog by its template number. WaitForDialog drops the leading '#' ("#140" becomes
// "140") for the --template option, while click, type and key take the name as written.
constexpr const char* kLoginDialog = "#140";
constexpr const char* kBlockedDialog = "#1036";

class UserDialogsProgramTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override {
    // This is set before any test starts the resident, so the program sees the scale when it
    // launches.
    setenv("QUORIN7_OVERRIDE_TIME_SCALE", kTimeScale, 1);
    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
  }

  void TearDown() override {
    // Each child gets SIGTERM and up to 10 s to exit. The variable is then removed so later tests
    // in the process start without the scale.
    for (Child* child : {&resident_, &service_}) {
      child->Kill(SIGTERM);
      child->Wait(10s);
    }
    unsetenv("QUORIN7_OVERRIDE_TIME_SCALE");
  }

  // An installed group; `auto_login_password` empty: nobody logs in at start-up.
  void WriteSettings(const std::string& auto_login_password, std::uint32_t show_blocked) {
    // auto_login is 1 exactly when a password is given. For example, "annpw" logs ann in at
    // start-up, and "" leaves the login to the dialog.
    ProgramFixture::WriteSettings({.auto_login = auto_login_password.empty() ? 0u : 1u,
                                   .saved_password = auto_login_password,
                                   .show_blocked = show_blocked});
  }

  // This launches the time-scaled test build. Its log under the root is read for lines such as
  // "logged in as ann".
  void StartResident() { StartControlProgram(resident_, root() / "quorin7.log", kTimeScaleProgram); }

  // uictl aimed at the resident instance.
  RunResult Ui(std::vector<std::string> args) {
    // The pid is put in front so every uictl command reaches this resident and no other instance.
    args.insert(args.begin(), {"--pid", std::to_string(resident_.pid())});
    return RunProgram("uictl", args);
  }
  // An ASSERT inside this void helper ends only the helper. The calling test goes on unless it
  // checks for a fatal failure itself.
  void UiOk(const std::vector<std::string>& args) {
    RunResult result = Ui(args);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << "\n" << result.output;
  }
  void WaitForDialog(const char* window) { UiOk({"wait", "--template", window + 1, "--timeout", "20000"}); }
  // The text of the one message box the resident shows, answered with OK.
  std::string AnswerMessageBox() {
    std::string text;
    // This polls the JSON window list for up to 20 s; the first entry whose kind is messagebox
    // supplies the text. A failed list call just counts as another try.
    EXPECT_TRUE(WaitUntil([&] {
      RunResult list = Ui({"--json", "list"});
      if (list.exit_code != 0) return false;
      for (const auto& entry : nlohmann::json::parse(list.output)) {
        if (entry["window"]["kind"] == "messagebox") {
          text = entry["window"]["message"];
          return true;
        }
      }
      return false;
    }, 20s));
    // The box is addressed by the application's name. The answer is sent even when the wait timed
    // out, and then the returned text stays empty.
    Ui({"answer", control::kAppName, "ok"});
    return text;
  }

  // A layer request running in the background; Finish waits for its verdict.
  struct Request {
    Child child;
    std::filesystem::path output;
  };
  Request Send(int number, const std::string& url) {
    // Each request number gets its own log, layer-<n>.log, so requests running at once or one
    // after another never share output.
    std::filesystem::path output = root() / ("layer-" + std::to_string(number) + ".log");
    return {SpawnProgram("layer-client",
                         {"--timeout", "30000", "--number", std::to_string(number), "--get", url},
                         output.string()),
            output};
  }
  // The exit code (0 allowed, 1 blocked) and the printed steps.
  std::pair<int, std::string> Finish(Request& request) {
    // This waits up to 60 s. A child still running after that yields -1 instead of 0 or 1.
    std::optional<int> code = request.child.Wait(60s);
    return {code.value_or(-1), ReadFile(request.output)};
  }

  // Grants an override of `url`'s block through the dialog.
  void Override(int number, const std::string& url, const char* scope_id) {
    // The request is sent first and waits in the layer while the dialog is open. The steps then
    // press the override button (1034), type the group password and a duration of 1, pick the
    // scope and press OK (1).
    Request request = Send(number, url);
    WaitForDialog(kBlockedDialog);
    UiOk({"click", kBlockedDialog, "1034"});
    UiOk({"type", kBlockedDialog, "1005", "parents"});
    UiOk({"type", kBlockedDialog, "1016", "1"});
    UiOk({"click", kBlockedDialog, scope_id});
    UiOk({"click", kBlockedDialog, "1"});
    auto [code, output] = Finish(request);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("verdict: 7"), std::string::npos) << "the interim verdict came first\n" << output;
  }

  // Sends requests for `url` until one is blocked again (its dialog closed with Escape); true
  // when that happened before the time-out.
  bool BlockedAgain(int& number, const std::string& url) {
    // This retries for up to 60 s. A request that ends with 0 within 3 s means the override still
    // holds. Otherwise the blocked-site dialog must appear and is closed with Escape, and the try
    // counts only if the layer then ends with 1. number advances on every try, so each one writes
    // a fresh log.
    return WaitUntil([&] {
      Request request = Send(++number, url);
      if (request.child.Wait(3s) == 0) return false;  // the override still holds
      if (Ui({"wait", "--template", "1036", "--timeout", "20000"}).exit_code != 0) return false;
      Ui({"key", kBlockedDialog, "escape"});
      return Finish(request).first == 1;
    }, 60s);
  }

  Child resident_;
};

TEST_F(UserDialogsProgramTest, LoginDialogLogsInWhileTheRequestWaits) {
  // With no automatic login, the first request has to bring up the login dialog.
  WriteSettings("", 0);
  platform::RegistryKey key;
  ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
  // This is written after the settings and before the start, so the dialog finds bob as the last
  // user.
  key.SetString("LAST_USER", "bob");
  StartResident();
  Request request = Send(1, "http://news.test/world/index.html");
  WaitForDialog(kLoginDialog);
  RunResult controls = Ui({"controls", kLoginDialog});
  EXPECT_NE(controls.output.find("items=[bob|ann] selection=0"), std::string::npos)
      << "the last user comes first\n" << controls.output;

  // Choosing ann but typing bob's password gives the wrong-password box. The dialog stays up, and
  // the waiting request gets no verdict yet.
  UiOk({"select", kLoginDialog, "1053", "ann"});
  UiOk({"type", kLoginDialog, "1005", "bobpw"});
  UiOk({"click", kLoginDialog, "1"});
  EXPECT_EQ(AnswerMessageBox(), "Your profile password is incorrect.\n           Please try again.");
  UiOk({"type", kLoginDialog, "1005", "annpw"});
  UiOk({"click", kLoginDialog, "1"});

  // The request is allowed once ann is logged in, and the login also replaces LAST_USER.
  auto [code, output] = Finish(request);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(ReadFile(root() / "quorin7.log").find("logged in as ann"), std::string::npos);
  EXPECT_EQ(Setting("LAST_USER"), "ann");
}

TEST_F(UserDialogsProgramTest, OverrideOfOneSiteEndsWhenItsTimerFires) {
  WriteSettings("annpw", 1);
  StartResident();
  // 1017 picks the one-site scope; the next test uses 1019 for all sites.
  Override(1, "http://games.test/arcade/index.html", "1017");
  // The override covers the site's directory, not other blocked sites.
  Request same_site = Send(2, "http://games.test/arcade/other.html");
  EXPECT_EQ(Finish(same_site).first, 0);
  // number starts at 3, so BlockedAgain's first request is 4 and does not reuse layer-3.log.
  int number = 3;
  Request other = Send(number, "http://casino.test/roulette/index.html");
  WaitForDialog(kBlockedDialog);
  UiOk({"key", kBlockedDialog, "escape"});
  EXPECT_EQ(Finish(other).first, 1);

  EXPECT_TRUE(BlockedAgain(number, "http://games.test/arcade/index.html"));
}

TEST_F(UserDialogsProgramTest, OverrideOfAllSitesEndsWhenItsTimerFires) {
  WriteSettings("annpw", 1);
  StartResident();
  Override(1, "http://games.test/arcade/index.html", "1019");
  // casino.test is also a Games site. With the all-sites scope it passes, because Games is the
  // group's only overridable category (OVERRIDE 2, bit 1).
  Request other = Send(2, "http://casino.test/roulette/index.html");
  EXPECT_EQ(Finish(other).first, 0) << "every overridable category passes";
  int number = 3;
  EXPECT_TRUE(BlockedAgain(number, "http://casino.test/roulette/index.html"));
}

TEST_F(UserDialogsProgramTest, WrongOverridePasswordIsReportedAndTheBlockStands) {
  WriteSettings("annpw", 1);
  StartResident();
  Request request = Send(1, "http://games.test/arcade/index.html");
  WaitForDialog(kBlockedDialog);
  UiOk({"click", kBlockedDialog, "1034"});
  // "children" is not the group password, so the box reports the failure and the layer still ends
  // with a block.
  UiOk({"type", kBlockedDialog, "1005", "children"});
  UiOk({"click", kBlockedDialog, "1"});
  EXPECT_EQ(AnswerMessageBox(), "Override failed. Please check your password and try again.");
  EXPECT_EQ(Finish(request).first, 1);
}

TEST_F(UserDialogsProgramTest, CategoryNamesAndSiteReviewReachTheService) {
  WriteSettings("annpw", 1);
  StartResident();
  // adult.test carries Adult as well as Games, and Adult lies outside the group's override, so
  // only the details panel and the review are used. The query string must reach the service
  // unchanged.
  const std::string url = "http://adult.test/a?b=1&c=2";
  Request request = Send(1, url);
  WaitForDialog(kBlockedDialog);
  // 1033 opens the panel whose list fills in once the category names have come back.
  UiOk({"click", kBlockedDialog, "1033"});
  ASSERT_TRUE(WaitUntil([&] {
    return Ui({"controls", kBlockedDialog}).output.find("items=[Adult|Games]") != std::string::npos;
  })) << Ui({"controls", kBlockedDialog}).output;
  // 1032 is the review box. With it checked, OK submits a site review, and the block still stands.
  UiOk({"check", kBlockedDialog, "1032", "on"});
  UiOk({"click", kBlockedDialog, "1"});
  EXPECT_EQ(AnswerMessageBox(), "Your site review request has been submitted successfully.");
  EXPECT_EQ(Finish(request).first, 1);

  platform::HttpSession session("test");
  platform::HttpResponse reviews = session.OpenUrl("http://" + service_address_ + "/_stand-in/reviews");
  std::string body;
  for (std::string line; reviews.ReadLine(line);) body += line;
  const nlohmann::json recorded = nlohmann::json::parse(body);
  ASSERT_EQ(recorded.size(), 1u) << body;
  EXPECT_EQ(recorded[0]["group"], "family");
  EXPECT_EQ(recorded[0]["user"], "ann");
  EXPECT_EQ(recorded[0]["fragment"], "SID=ann-1");
  EXPECT_EQ(recorded[0]["url"], url);
}

}  // namespace
