// The tray icon, its menus and the debug trace of a real control program: the stand-in filtering
// service on a loopback port, quorin7 headless on a private machine root, layer-client as the
// socket layer and uictl as the person.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "control/service/data_file_scrambler.h"
#include "control/service/settings_store.h"
#include "platform/registry.h"
#include "tests/control/program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::CountOf;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

// Bits: 0 Adult, 1 Games, 2 News. Ann's mask blocks Games; the group may override Games.
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [
    {"prefix": "http://news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://games.test/", "categories": ["Games"], "cache": 1}
  ],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 2,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 2, "PASS": "SID=ann-secret-1"}]
  }]
})";

// Controls of the blocked-site dialog (template 1036) and the login dialog's template.
constexpr const char* kBlockedTemplate = "#1036";
constexpr const char* kOverrideButton = "1034";
constexpr const char* kOverridePassword = "1005";
constexpr const char* kOverrideDuration = "1016";
constexpr const char* kLoginTemplate = "#140";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TrayProgramTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override {
    // The help page is "opened" by a script that records its target.
    const fs::path opener = root() / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << (root() / "opened.txt").string() << "'\n";
    ::chmod(opener.c_str(), 0755);
    setenv("QUORIN7_OPENER", opener.c_str(), 1);

    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
    WriteSettings();
  }

  void TearDown() override {
    for (Child* child : {&resident_, &layer_}) {
      if (child->pid() <= 0) continue;
      child->Kill(SIGTERM);
      child->Wait(10s);
    }
    unsetenv("QUORIN7_OPENER");
  }

  fs::path LogPath() const { return root() / "quorin7.log"; }
  std::string Log() const { return ReadFile(LogPath()); }

  void StartResident() { StartControlProgram(resident_, LogPath()); }

  // uictl against the resident only.
  RunResult Ui(std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", std::to_string(resident_.pid())});
    return RunProgram("uictl", args);
  }
  // uictl against the program that shows the trace's save dialog: the session program, which
  // browses the person's folders, when one draws the screen.
  RunResult SaveDialogUi(std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", std::to_string(SessionPid() ? SessionPid() : resident_.pid())});
    return RunProgram("uictl", args);
  }

  // Clicks the icon and returns the popup's listing, leaving the popup open.
  std::string OpenMenu(const std::string& click) {
    RunResult tray = Ui({"tray", click});
    EXPECT_EQ(tray.exit_code, 0) << tray.output;
    RunResult menu = Ui({"menu", "--timeout", "10000"});
    EXPECT_EQ(menu.exit_code, 0) << menu.output;
    return menu.output;
  }
  void Choose(const std::string& item) {
    RunResult chosen = Ui({"choose", item});
    EXPECT_EQ(chosen.exit_code, 0) << item << "\n" << chosen.output;
  }

  // A request for a blocked games.test page whose blocked-site dialog grants an override with the
  // group password; returns once the layer has its verdict.
  void GrantOverrideThroughTheDialog() {
    layer_ = SpawnProgram("layer-client", {"--timeout", "30000", "--number", "1", "--get", "http://games.test/arcade/a.html"},
                          (root() / "layer.log").string());
    ASSERT_EQ(Ui({"wait", "--template", "1036", "--timeout", "20000"}).exit_code, 0) << Log();
    ASSERT_EQ(Ui({"click", kBlockedTemplate, kOverrideButton}).exit_code, 0);
    ASSERT_EQ(Ui({"type", kBlockedTemplate, kOverridePassword, "parents"}).exit_code, 0);
    ASSERT_EQ(Ui({"type", kBlockedTemplate, kOverrideDuration, "30"}).exit_code, 0);
    ASSERT_EQ(Ui({"key", kBlockedTemplate, "enter"}).exit_code, 0);
    ASSERT_EQ(layer_.Wait(20s), 0) << ReadFile(root() / "layer.log");
  }

  Child resident_;
  Child layer_;
};

TEST_F(TrayProgramTest, MenusFollowTheStateAndTheirCommandsAct) {
  SetDword("SHOW_BLOCKED", 1);
  SetDword("DEBUG", 1);
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
    key.SetString("DEBUG_PATH", (root() / "trace.txt").string());
  }
  StartResident();
  ASSERT_TRUE(Has(Log(), "logged in as ann")) << Log();

  std::string menu = OpenMenu("right");
  EXPECT_TRUE(Has(menu, "Logout")) << menu;
  EXPECT_FALSE(Has(menu, "Cancel Overrides")) << menu;
  Choose("Help");
  EXPECT_TRUE(WaitUntil([&] { return !ReadFile(root() / "opened.txt").empty(); }));

  // A blocked site with an override of that site granted through the blocked-site dialog.
  ASSERT_NO_FATAL_FAILURE(GrantOverrideThroughTheDialog());
  EXPECT_TRUE(Has(ReadFile(root() / "layer.log"), "verdict: 1")) << ReadFile(root() / "layer.log");
  const std::string trace = ReadFile(root() / "trace.txt");
  EXPECT_TRUE(Has(trace, "verdict 1 (allow) for http://games.test/arcade/a.html by service response 1, categories 2, "
                         "blocked-site dialog, override granted")) << trace;
  EXPECT_FALSE(Has(trace, "parents")) << trace;

  menu = OpenMenu("left");
  EXPECT_TRUE(Has(menu, "Cancel Overrides")) << menu;
  EXPECT_TRUE(Has(menu, "Logout")) << menu;
  Choose("Cancel Overrides");
  menu = OpenMenu("left");
  EXPECT_FALSE(Has(menu, "Cancel Overrides")) << menu;
  EXPECT_TRUE(Has(menu, "Logout")) << menu;
  Choose("Logout");
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), "session reset"); })) << Log();
  EXPECT_EQ(Setting("AUTO"), "0");
  menu = OpenMenu("right");
  EXPECT_TRUE(Has(menu, "Login")) << menu;
  EXPECT_FALSE(Has(menu, "Logout")) << menu;

  // Login opens the login dialog; Login again while it is open does nothing.
  Choose("Login");
  ASSERT_EQ(Ui({"wait", "--template", "140"}).exit_code, 0) << Log();
  OpenMenu("left");
  Choose("Login");
  EXPECT_EQ(Ui({"menu", "--timeout", "200"}).exit_code, 3) << "the popup closed";
  EXPECT_EQ(CountOf(Ui({"list"}).output, "template=140"), 1u) << Ui({"list"}).output;
  ASSERT_EQ(Ui({"key", kLoginTemplate, "escape"}).exit_code, 0);
}

TEST_F(TrayProgramTest, PreferencesFromTheMenuAndFromADoubleClick) {
  StartResident();
  OpenMenu("right");
  Choose("Preferences");
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(), "open preferences") == 1; })) << Log();

  // A double click is a press (which opens the menu) followed by the double-click message.
  ASSERT_EQ(Ui({"tray", "double"}).exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(), "open preferences") == 2; })) << Log();
  Ui({"dismiss"});
}

TEST_F(TrayProgramTest, TaskbarRestartShowsTheIconOnlyWhenTheSettingIsOn) {
  struct Case {
    std::uint32_t show_tray;
    bool icon;
  };
  for (const Case& c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.show_tray);
    SetDword("SHOW_TRAY", c.show_tray);
    StartResident();
    const std::string pid = std::to_string(resident_.pid());
    EXPECT_EQ(Has(Ui({"tray", "list"}).output, pid), c.icon);
    ASSERT_EQ(RunProgram("uictl", {"--pid", pid, "taskbar-created"}).exit_code, 0);
    // The taskbar forgot the icon; it comes back only with the setting on.
    EXPECT_EQ(WaitUntil([&] { return Has(Ui({"tray", "list"}).output, pid); }, c.icon ? 10s : 1s), c.icon)
        << Ui({"tray", "list"}).output;
    resident_.Kill(SIGTERM);
    ASSERT_EQ(resident_.Wait(10s), 0);
    resident_ = Child();
  }
}

TEST_F(TrayProgramTest, DebugTraceHasALinePerRequestWithItsVerdict) {
  const fs::path trace = root() / "trace.txt";
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
    key.SetDword("DEBUG", 1);
    key.SetString("DEBUG_PATH", trace.string());
  }
  StartResident();
  EXPECT_EQ(Layer({"--number", "1", "--get", "http://news.test/world/a.html?q=private&x=1"}).exit_code, 0);
  // The service's answer is kept under the full address; the next request in that folder uses it.
  EXPECT_EQ(Layer({"--number", "2", "--get", "http://news.test/world"}).exit_code, 0);
  EXPECT_EQ(Layer({"--number", "3", "--get", "http://news.test/world/b.html"}).exit_code, 0);
  EXPECT_EQ(Layer({"--number", "4", "--get", "http://games.test/arcade/a.html"}).exit_code, 1);

  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(trace), "verdict ") == 4; })) << ReadFile(trace);
  const std::string text = ReadFile(trace);
  EXPECT_TRUE(text.starts_with("Debug File Started: ")) << text;
  EXPECT_TRUE(Has(text, "logged in as ann")) << text;
  EXPECT_TRUE(Has(text, "verdict 1 (allow) for http://news.test/world/a.html?... by service")) << text;
  EXPECT_TRUE(Has(text, "verdict 1 (allow) for http://news.test/world/b.html by cache")) << text;
  EXPECT_TRUE(Has(text, "verdict 0 (block) for http://games.test/arcade/a.html by service")) << text;
  for (const char* secret : {"annpw", "ann-secret-1", "parents", "q=private"}) {
    EXPECT_FALSE(Has(text, secret)) << secret << "\n" << text;
  }
}

// What passes through the program in confidence reaches neither the debug trace file nor the
// stderr trace: the saved password of the automatic login, the session token of the service's
// login answer, the group password typed for an override and for an administrator login (a wrong
// one too), in clear or scrambled.
TEST_F(TrayProgramTest, NoSecretReachesEitherTrace) {
  constexpr const char* kPreferences = "Filtering Preferences";
  const fs::path trace = root() / "trace.txt";
  SetDword("SHOW_BLOCKED", 1);
  SetDword("DEBUG", 1);
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
    key.SetString("DEBUG_PATH", trace.string());
  }
  StartResident();

  ASSERT_NO_FATAL_FAILURE(GrantOverrideThroughTheDialog());

  ASSERT_EQ(RunProgram("quorin7").exit_code, 0) << "a second start opens the preferences";
  ASSERT_EQ(Ui({"wait", "--title", kPreferences, "--timeout", "10000"}).exit_code, 0);
  ASSERT_EQ(Ui({"select", kPreferences, "1000", "Administration"}).exit_code, 0);
  for (const char* password : {"guess-9", "parents"}) {
    ASSERT_EQ(Ui({"html", kPreferences, "set", "passBox", password}).exit_code, 0);
    ASSERT_EQ(Ui({"html", kPreferences, "submit", "0"}).exit_code, 0);
  }
  EXPECT_TRUE(Has(Ui({"html", kPreferences, "url"}).output, "ADMINLOGOUT.HTM")) << "the administrator is logged in";

  const std::string file = ReadFile(trace);
  const std::string stderr_trace = Log();
  EXPECT_TRUE(Has(file, "override granted")) << file;
  for (const std::string& text : {file, stderr_trace}) EXPECT_TRUE(Has(text, "logged in as ann")) << text;
  for (const std::string& secret :
       {std::string("annpw"), std::string("ann-secret-1"), std::string("parents"), std::string("guess-9"),
        control::DataFileScrambler::ScrambleToText("annpw"), control::DataFileScrambler::ScrambleToText("parents")}) {
    EXPECT_FALSE(Has(file, secret)) << secret << "\n" << file;
    EXPECT_FALSE(Has(stderr_trace, secret)) << secret << "\n" << stderr_trace;
  }
}

TEST_F(TrayProgramTest, DebugStartedAndStoppedFromThePreferencesMenuBar) {
  constexpr const char* kPreferences = "Filtering Preferences";
  constexpr const char* kSaveDialog = "Select a file to save debug output...";
  StartResident();
  ASSERT_EQ(RunProgram("quorin7").exit_code, 0) << "a second start opens the preferences";
  ASSERT_EQ(Ui({"wait", "--title", kPreferences, "--timeout", "10000"}).exit_code, 0);
  EXPECT_TRUE(Has(Ui({"menu", kPreferences}).output, "32788 St&op Debug grayed disabled"));

  ASSERT_EQ(Ui({"choose", "Start Debug...", "--window", kPreferences}).exit_code, 0);
  ASSERT_EQ(SaveDialogUi({"wait", "--title", kSaveDialog, "--timeout", "10000"}).exit_code, 0);
  // The dialog starts in the data folder with the default name.
  const std::string controls = SaveDialogUi({"controls", kSaveDialog}).output;
  EXPECT_TRUE(Has(controls, "id=1091 static \"" + (root() / "data").string() + "\"")) << controls;
  EXPECT_TRUE(Has(controls, "id=1152 edit \"debug.txt\"")) << controls;
  ASSERT_EQ(SaveDialogUi({"type", kSaveDialog, "1152", "trace"}).exit_code, 0);
  ASSERT_EQ(SaveDialogUi({"key", kSaveDialog, "enter"}).exit_code, 0);

  const fs::path trace = root() / "data" / "trace.txt";
  ASSERT_TRUE(WaitUntil([&] { return Setting("DEBUG") == "1"; }));
  // Reading the menu goes through the window's own thread, so the command has finished by then.
  const std::string menu = Ui({"menu", kPreferences}).output;
  EXPECT_TRUE(Has(menu, "32787 &Start Debug... grayed disabled")) << menu;
  EXPECT_TRUE(Has(menu, "32788 St&op Debug\n")) << menu;
  {
    platform::RegistryKey key;
    std::string path;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_READ), 0);
    EXPECT_EQ(key.QueryString("DEBUG_PATH", path), 0);
    EXPECT_EQ(path, trace.string());
  }
  EXPECT_EQ(Layer({"--number", "1", "--get", "http://news.test/world/a.html"}).exit_code, 0);
  ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(trace), "verdict 1 (allow) for http://news.test/world/a.html"); }))
      << ReadFile(trace);
  EXPECT_TRUE(ReadFile(trace).starts_with("Debug File Started: ")) << ReadFile(trace);

  ASSERT_EQ(Ui({"choose", "Stop Debug", "--window", kPreferences}).exit_code, 0);
  ASSERT_TRUE(WaitUntil([&] { return Setting("DEBUG") == "0"; }));
  EXPECT_TRUE(Has(Ui({"menu", kPreferences}).output, "32788 St&op Debug grayed disabled"));
  {
    platform::RegistryKey key;
    std::string path;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_READ), 0);
    EXPECT_NE(key.QueryString("DEBUG_PATH", path), 0) << path;
  }
  const std::string stopped = ReadFile(trace);
  EXPECT_EQ(Layer({"--number", "2", "--get", "http://news.test/world/b.html"}).exit_code, 0);
  EXPECT_EQ(ReadFile(trace), stopped) << "no lines after the stop";
}

TEST_F(TrayProgramTest, NoTraceWithoutTheSwitch) {
  const fs::path trace = root() / "trace.txt";
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
    key.SetDword("DEBUG", 0);
    key.SetString("DEBUG_PATH", trace.string());
  }
  StartResident();
  EXPECT_EQ(Layer({"--number", "1", "--get", "http://news.test/world/a.html"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(trace));
}

}  // namespace
