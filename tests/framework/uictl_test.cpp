// uictl against a real child process that shows a window with a menu bar, a notification icon
// whose clicks open a popup menu, and an HTML view.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "framework/automation/automation_client.h"
#include "framework/automation/automation_endpoint.h"
#include "framework/core/message_loop.h"
#include "framework/core/registered_message.h"
#include "framework/core/resource_module.h"
#include "framework/html/headless_html_view.h"
#include "framework/html/html_view_registry.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"
#include "tests/framework/shell_ui_resources.h"
#include "tests/framework/test_window.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace framework;
using namespace shell_ui_testing;
using framework_testing::ProbeWindow;
using testing_support::RunProgram;

// Tray icon events arrive as this message, with wParam set to the icon ID and lParam set to the
// mouse message.
constexpr UINT kCallback = WM_APP + 5;
constexpr const char* kTitle = "Shell Probe";

// Reopens the file in append mode for every line, so each line is on disk when the stream closes
// and the parent test can poll the file.
void Log(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << "\n";
}

// Icon ID 1000 is what the callback check compares wParam against, and what the tray tests pass as
// --id.
NOTIFYICONDATA IconRecord(HWND owner) {
  NOTIFYICONDATA data;
  data.hWnd = owner;
  data.uID = 1000;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kCallback;
  data.hIcon = 1015;
  // snprintf truncates to the size of szTip and always null-terminates.
  std::snprintf(data.szTip, sizeof data.szTip, "Halvex Active");
  return data;
}

// args[0]: the log file. Runs until killed.
static testing_support::ChildRegistration shell_app("shell_app", [](const std::vector<std::string>& args) {
  const std::string log = args.at(0);
  // Static, so the table lives for the whole process, as long as the module built from it.
  static const Q7ResourceTable table = Table();
  SetAppResourceModule(std::make_shared<const ResourceModule>(table, "shell.dll"));
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message == kCallback && m.wParam == 1000) {
      if (m.lParam == WM_LBUTTONDOWN || m.lParam == WM_RBUTTONDOWN) {
        // Loads the context menu fresh for each click and takes popup 0, the logged-out one.
        // Position 0 (Preferences) is then marked default by position, which the listing shows as
        // "default".
        auto menu = LoadMenu(kContextMenu);
        Menu* popup = menu->GetSubMenu(0);
        popup->SetDefaultItem(0, true);
        // m.hwnd owns the popup, so the chosen item returns here as WM_COMMAND and is logged.
        TrackPopupMenu(*popup, 0, 0, 0, m.hwnd);
      } else if (m.lParam == WM_LBUTTONDBLCLK) {
        Log(log, "dblclk");
      }
      return 0;
    }
    // WM_COMMAND is only logged. Returning nullopt still passes it on to default handling.
    if (m.message == WM_COMMAND) Log(log, "command " + std::to_string(LOWORD(m.wParam)));
    // The registered ID for a given name is the same in every process, so a broadcast of that name
    // lands here and the icon is added again.
    if (m.message == RegisterWindowMessage("TaskbarCreated")) {
      Log(log, "taskbar");
      Shell_NotifyIcon(NIM_ADD, IconRecord(m.hwnd));
    }
    return std::nullopt;
  });
  window.Create(kTitle);
  HeadlessHtmlView view;
  // Logs every navigation, including form submits and failed loads, which the HTML test reads
  // back.
  view.SetBeforeNavigate([&](const std::string& url) {
    Log(log, "navigate " + url);
    return false;
  });
  view.Navigate("res://shell.dll/LOGIN.HTM");
  // Ties the view to the window, so `uictl html <title>` can reach it through the window title.
  RegisterHtmlView(window.hwnd(), view);
  SetMenu(window.hwnd(), LoadMenu(kMenuBar));
  Shell_NotifyIcon(NIM_ADD, IconRecord(window.hwnd()));
  // Logged last, so a test that waits for "ready" knows the window, view, menu bar and icon are
  // all in place. Which line is written depends on whether the endpoint started.
  Log(log, StartAutomationEndpoint() ? "ready" : "ready without automation");
  return RunMessageLoop();
});

class UictlTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    // Set before the spawn, so the child inherits the switch and starts its endpoint.
    setenv(kUiAutomationVariable, "1", 1);
    log_ = (root() / "shell.log").string();
    child_ = testing_support::SpawnChild("shell_app", {log_});
    ASSERT_TRUE(testing_support::WaitUntil([this] { return Logged("ready"); }));
  }

  std::string LogText() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Looks for the text followed by a newline, so "ready" does not match "ready without
  // automation".
  bool Logged(const std::string& line) const { return LogText().find(line + "\n") != std::string::npos; }

  testing_support::RunResult Uictl(std::vector<std::string> args) {
    return RunProgram(testing_support::BinPath("uictl"), args);
  }

  std::string log_;
  testing_support::Child child_;
};

TEST_F(UictlTest, TrayClickOpensThePopupAndTheChosenItemReachesTheOwner) {
  // "right" results in a WM_RBUTTONDOWN callback, which opens the popup.
  EXPECT_EQ(Uictl({"tray", "right"}).exit_code, 0);
  // Waits up to 10000 ms for a popup. Each item is listed as its ID, its label and its state
  // words.
  auto menu = Uictl({"menu", "--timeout", "10000"});
  ASSERT_EQ(menu.exit_code, 0) << menu.output;
  EXPECT_NE(menu.output.find("32772 &Preferences default"), std::string::npos) << menu.output;
  EXPECT_NE(menu.output.find("32782 &Login"), std::string::npos) << menu.output;

  // Items are chosen by their label with the ampersand removed.
  auto chosen = Uictl({"choose", "Login"});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.output;
  EXPECT_TRUE(testing_support::WaitUntil([this] { return Logged("command 32782"); })) << LogText();
  // Choosing closed the popup, so both a second choose and a dismiss fail with exit code 1.
  EXPECT_EQ(Uictl({"choose", "Login"}).exit_code, 1) << "no popup is open any more";
  EXPECT_EQ(Uictl({"dismiss"}).exit_code, 1);
}

TEST_F(UictlTest, DoubleClickDeliversTheDoubleClickAndDismissSendsNoCommand) {
  EXPECT_EQ(Uictl({"tray", "double", "--id", "1000"}).exit_code, 0);
  EXPECT_TRUE(testing_support::WaitUntil([this] { return Logged("dblclk"); })) << LogText();
  ASSERT_EQ(Uictl({"menu", "--timeout", "10000"}).exit_code, 0);
  EXPECT_EQ(Uictl({"dismiss"}).exit_code, 0);
  // Only icon 1000 exists, so asking for icon 7 fails.
  EXPECT_EQ(Uictl({"tray", "left", "--id", "7"}).exit_code, 1) << "no icon 7";
  // Dismissing the popup sent no WM_COMMAND, so the log contains no command line.
  EXPECT_EQ(LogText().find("command"), std::string::npos) << LogText();
}

TEST_F(UictlTest, MenuBarShowsItemStateAndRefusesGrayedCommands) {
  auto bar = Uictl({"menu", kTitle});
  ASSERT_EQ(bar.exit_code, 0) << bar.output;
  EXPECT_NE(bar.output.find("32788 St&op Debug grayed disabled"), std::string::npos) << bar.output;
  // A grayed item is refused with exit code 1 and never reaches the window.
  EXPECT_EQ(Uictl({"choose", "Stop Debug", "--window", kTitle}).exit_code, 1);
  // With --window, the menu bar of the titled window is searched instead of an open popup.
  EXPECT_EQ(Uictl({"choose", "Start Debug...", "--window", kTitle}).exit_code, 0);
  EXPECT_TRUE(testing_support::WaitUntil([this] { return Logged("command 32787"); })) << LogText();
}

TEST_F(UictlTest, HtmlViewIsReadFilledAndSubmitted) {
  auto url = Uictl({"html", kTitle, "url"});
  EXPECT_EQ(url.exit_code, 0);
  // The URL comes from the Navigate call the child made at startup.
  EXPECT_EQ(url.output, "res://shell.dll/LOGIN.HTM\n");
  // Replaces the preset value "kim".
  EXPECT_EQ(Uictl({"html", kTitle, "set", "userBox", "lee"}).exit_code, 0);
  // Clicking the checkbox checks it, and a get then reports it as checked.
  EXPECT_EQ(Uictl({"html", kTitle, "click", "save"}).exit_code, 0);
  auto save = Uictl({"html", kTitle, "get", "save"});
  EXPECT_NE(save.output.find("\"checked\":true"), std::string::npos) << save.output;
  EXPECT_EQ(Uictl({"html", kTitle, "get", "missing"}).exit_code, 1);
  // The password box takes what is typed but reads back only as '*'s.
  EXPECT_EQ(Uictl({"html", kTitle, "set", "passBox", "hunter2"}).exit_code, 0);
  auto password = Uictl({"html", kTitle, "get", "passBox"});
  EXPECT_NE(password.output.find("\"value\":\"*******\""), std::string::npos) << password.output;
  EXPECT_EQ(password.output.find("hunter2"), std::string::npos) << password.output;
  EXPECT_EQ(Uictl({"html", kTitle, "submit", "loginForm"}).exit_code, 0);
  // Submitting builds a GET query from the fields in page order. The password goes out as typed,
  // and the checked box sends "on".
  EXPECT_TRUE(Logged("navigate app:UserLogin?user=lee&pass=hunter2&save=on")) << LogText();
  EXPECT_EQ(Uictl({"html", kTitle, "navigate", "app:goto?user"}).exit_code, 0);
  EXPECT_TRUE(Logged("navigate app:goto?user")) << LogText();
  auto missing = Uictl({"html", kTitle, "navigate", "res://shell.dll/MISSING.HTM"});
  EXPECT_EQ(missing.exit_code, 1) << missing.output;
  EXPECT_TRUE(Logged("navigate res://shell.dll/MISSING.HTM")) << LogText();
  // No window has this title, so the command fails.
  EXPECT_EQ(Uictl({"html", "Nowhere", "url"}).exit_code, 1);
}

TEST_F(UictlTest, TaskbarCreatedMakesTheProgramAddItsIconAgain) {
  EXPECT_EQ(Uictl({"taskbar-created"}).exit_code, 0);
  EXPECT_TRUE(testing_support::WaitUntil([this] { return Logged("taskbar"); }));
  // The tray list is polled because the icon is added again only after the child has handled the
  // broadcast.
  EXPECT_TRUE(testing_support::WaitUntil([this] {
    return Uictl({"tray", "list"}).output.find("id=1000") != std::string::npos;
  }));
}

TEST_F(UictlTest, UsageErrorsAndTimeOutsHaveTheirOwnExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{"bogus"}, 2},
      {{"click", kTitle}, 2},
      {{"check", kTitle, "1", "maybe"}, 2},
      {{"tray", "sideways"}, 2},
      {{"html", kTitle, "set", "userBox"}, 2},
      {{"html", kTitle, "navigate"}, 2},
      {{"wait", "--timeout", "100"}, 2},
      {{"--frobnicate", "list"}, 2},
      {{"wait", "--title", "No Such Dialog", "--timeout", "200"}, 3},
      {{"menu", "--timeout", "100"}, 3},
  };
  for (const Case& c : cases) {
    auto result = Uictl(c.args);
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    EXPECT_EQ(result.exit_code, c.exit_code) << joined << "\n" << result.output;
  }
}

// A plain TEST, so no child is spawned and nothing serves automation.
TEST(UictlWithoutPrograms, ReportsThatNoProcessServesAutomation) {
  testing_support::TempMachine machine;
  auto result = RunProgram(testing_support::BinPath("uictl"), {"tray"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("no UI automation endpoint answers"), std::string::npos) << result.output;
}

TEST(UiAutomationSwitch, OnlyTheValueOneAsksForTheEndpoint) {
  const struct {
    const char* value;  // nullptr: unset
    bool requested;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1 ", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    c.value ? setenv(kUiAutomationVariable, c.value, 1) : unsetenv(kUiAutomationVariable);
    EXPECT_EQ(UiAutomationRequested(), c.requested);
  }
  // Leaves the variable unset, so later tests start without the switch.
  unsetenv(kUiAutomationVariable);
}

// A program started without the switch has no endpoint, and uictl says why nothing answers.
TEST(UictlWithoutTheSwitch, TheProgramServesNothingAndUictlNamesTheSwitch) {
  testing_support::TempMachine machine;
  // The fixture would set the switch, so this test spawns its own child after clearing the
  // variable.
  unsetenv(kUiAutomationVariable);
  const std::string log = (machine.root() / "shell.log").string();
  auto child = testing_support::SpawnChild("shell_app", {log});
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    return text.str().find("ready without automation\n") != std::string::npos;
  }));
  // Without the switch, no socket file exists for the child's pid.
  EXPECT_FALSE(std::filesystem::exists(AutomationSocketPath(child.pid())));
  // With or without --pid, every command fails with exit code 1 and names the switch.
  const std::vector<std::vector<std::string>> commands = {
      {"--pid", std::to_string(child.pid()), "html", kTitle, "get", "userBox"},
      {"--pid", std::to_string(child.pid()), "tray", "list"},
      {"list"},
  };
  for (const auto& args : commands) {
    auto result = RunProgram(testing_support::BinPath("uictl"), args);
    EXPECT_EQ(result.exit_code, 1) << args.back();
    EXPECT_NE(result.output.find("only when started with QUORIN7_UI_AUTOMATION=1"), std::string::npos)
        << result.output;
  }
}

}  // namespace
