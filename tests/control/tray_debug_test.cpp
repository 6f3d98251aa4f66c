// The tray icon's callback and popup choice, the debug trace file and the debug switches, in one
// process with the real resource library.
#include <atomic>
#include <future>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "control/core/verdict_state.h"
#include "control/trace/debug_trace.h"
#include "control/ui/debug_log.h"
#include "control/ui/tray_icon.h"
#include "framework/core/resource_module.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"
#include "framework/ui/save_file_dialog.h"
#include "framework/ui/ui_input.h"
#include "platform/registry.h"
#include "tests/framework/dialog_fixture.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace control {
namespace {

namespace fs = std::filesystem;
using framework::UINT;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The machine root with quorin7.dll as the application's resource module.
class ResourcesTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    framework::ResourceLoadError error;
    auto module = framework::ResourceModule::Load(std::string(Q7_BIN_DIR) + "/quorin7.dll", error);
    ASSERT_TRUE(module) << error.text;
    framework::SetAppResourceModule(module);
  }
  void TearDown() override {
    framework::SetAppResourceModule(nullptr);
    CancelAllOverrides();
  }
};

// --- tray icon ---

// The texts of a popup's command items, without "&" marks; "-" for a separator.
std::vector<std::string> ItemTexts(const framework::Menu& menu) {
  std::vector<std::string> texts;
  for (const framework::MenuItem& item : menu.items()) {
    std::string text;
    for (char c : item.text) {
      if (c != '&') text.push_back(c);
    }
    texts.push_back(item.IsSeparator() ? "-" : text);
  }
  return texts;
}

// The owner window on a thread of its own, receiving the icon callback as the state server window
// does; the test thread plays the person on the open popup.
class TrayTest : public ResourcesTest {
 protected:
  static constexpr UINT kCallback = 0x8005;

  void SetUp() override {
    ResourcesTest::SetUp();
    owner_ = std::make_unique<framework_testing::WindowThread>(
        [this](const framework::MSG& m) -> std::optional<framework::LRESULT> {
          if (m.message == kCallback) {
            OnTrayIconCallback(m.hwnd, m.wParam, m.lParam, logged_in_);
            return 0;
          }
          if (m.message == framework::WM_COMMAND) {
            std::lock_guard lock(mutex_);
            commands_.push_back(framework::LOWORD(m.wParam));
            return 0;
          }
          return std::nullopt;
        });
  }
  void TearDown() override {
    framework::DismissPopup();
    owner_.reset();
    ResourcesTest::TearDown();
  }

  void Callback(framework::WPARAM icon, UINT mouse) { framework::PostMessage(owner_->hwnd(), kCallback, icon, mouse); }

  // The popup the callback opened, with its items, dismissed again.
  std::shared_ptr<const framework::Menu> TakePopup() {
    if (!testing_support::WaitUntil([] { return !framework::OpenPopups().empty(); })) return nullptr;
    auto open = framework::OpenPopups();
    EXPECT_EQ(open.back().owner, owner_->hwnd());
    auto menu = open.back().menu;
    framework::DismissPopup();
    EXPECT_TRUE(testing_support::WaitUntil([] { return framework::OpenPopups().empty(); }));
    return menu;
  }

  std::vector<UINT> Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  std::atomic<bool> logged_in_ = false;
  std::unique_ptr<framework_testing::WindowThread> owner_;
  std::mutex mutex_;
  std::vector<UINT> commands_;
};

TEST_F(TrayTest, PopupFollowsLoginAndOverrideState) {
  enum class Override { kNone, kSiteEntry, kAllCategories };
  struct Case {
    bool logged_in;
    Override override_state;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {false, Override::kNone, {"Preferences", "-", "Login", "Help"}},
      {true, Override::kNone, {"Preferences", "-", "Logout", "Help"}},
      {false, Override::kSiteEntry, {"Preferences", "-", "Cancel Overrides", "Help"}},
      {true, Override::kSiteEntry, {"Preferences", "-", "Cancel Overrides", "Logout", "Help"}},
      {false, Override::kAllCategories, {"Preferences", "-", "Cancel Overrides", "Help"}},
      {true, Override::kAllCategories, {"Preferences", "-", "Cancel Overrides", "Logout", "Help"}},
  };
  VerdictState& state = ProcessVerdictState();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "logged in " << c.logged_in << ", override " << static_cast<int>(c.override_state));
    CancelAllOverrides();
    if (c.override_state == Override::kSiteEntry) state.overrides.Lock()->SetAt(1, "http://games.test");
    if (c.override_state == Override::kAllCategories) state.override_active.Set(true);
    logged_in_ = c.logged_in;
    Callback(kTrayIconId, framework::WM_RBUTTONDOWN);
    auto popup = TakePopup();
    ASSERT_TRUE(popup);
    EXPECT_EQ(ItemTexts(*popup), c.items);
    EXPECT_EQ(popup->GetDefaultItem(), 0) << "Preferences is the default item";
  }
}

TEST_F(TrayTest, CallbackActsOnlyOnItsIconAndItsMouseMessages) {
  // Ignored: another icon's press, and mouse messages other than presses and the double click.
  Callback(kTrayIconId + 1, framework::WM_LBUTTONDOWN);
  Callback(kTrayIconId, framework::WM_LBUTTONUP);
  Callback(kTrayIconId, framework::WM_RBUTTONDBLCLK);
  // The double click sends the Preferences command.
  Callback(kTrayIconId, framework::WM_LBUTTONDBLCLK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !Commands().empty(); }));
  EXPECT_TRUE(framework::OpenPopups().empty());
  EXPECT_EQ(Commands(), std::vector<UINT>{0x8004});

  Callback(kTrayIconId, framework::WM_LBUTTONDOWN);
  ASSERT_TRUE(testing_support::WaitUntil([] { return !framework::OpenPopups().empty(); }));
  EXPECT_EQ(framework::ChoosePopupItem("Help"), framework::ChooseResult::kChosen);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return Commands().size() == 2; }));
  EXPECT_EQ(Commands()[1], 0xE146u);
}

TEST_F(TrayTest, MissingMenuShowsNothing) {
  framework::SetAppResourceModule(nullptr);
  Callback(kTrayIconId, framework::WM_RBUTTONDOWN);
  Callback(kTrayIconId, framework::WM_LBUTTONDBLCLK);
  // The double click's command proves the press before it was handled without a popup.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !Commands().empty(); }));
  EXPECT_TRUE(framework::OpenPopups().empty());
}

// --- trace file ---

class TraceFileTest : public testing_support::MachineTest {
 protected:
  void TearDown() override { CloseDebugTrace(); }
  fs::path File() const { return root() / "trace.txt"; }
};

TEST_F(TraceFileTest, StartsWithTheHeaderAndTimesEveryLine) {
  ASSERT_TRUE(OpenDebugTrace(File().string(), "Debug File Started: "));
  EXPECT_TRUE(DebugTraceOpen());
  DebugTrace("first");
  DebugTrace("second");
  CloseDebugTrace();
  DebugTrace("after closing");

  auto lines = Lines(ReadFile(File()));
  ASSERT_EQ(lines.size(), 3u) << ReadFile(File());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Debug File Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} first)"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} second)"))) << lines[2];
}

TEST_F(TraceFileTest, ReopeningAppendsANewSection) {
  std::ofstream(File()) << "kept\n";
  ASSERT_TRUE(OpenDebugTrace(File().string(), "H: "));
  DebugTrace("one");
  ASSERT_TRUE(OpenDebugTrace(File().string(), "H: "));
  DebugTrace("two");
  CloseDebugTrace();
  auto lines = Lines(ReadFile(File()));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_TRUE(lines[1].starts_with("H: "));
  EXPECT_TRUE(lines[3].starts_with("H: "));
  EXPECT_TRUE(lines[4].ends_with(" two"));
}

TEST_F(TraceFileTest, UnwritablePathLeavesTheTraceClosed) {
  ASSERT_TRUE(OpenDebugTrace(File().string(), "H: "));
  EXPECT_FALSE(OpenDebugTrace((root() / "absent" / "trace.txt").string(), "H: "));
  EXPECT_FALSE(DebugTraceOpen());
  DebugTrace("nowhere");
  EXPECT_EQ(Lines(ReadFile(File())).size(), 1u);
}

TEST_F(TraceFileTest, LinesFromManyThreadsStayWhole) {
  ASSERT_TRUE(OpenDebugTrace(File().string(), "H: "));
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) DebugTrace("thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
    });
  }
  for (std::thread& thread : threads) thread.join();
  CloseDebugTrace();
  auto lines = Lines(ReadFile(File()));
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  const std::regex whole(R"(\d\d:\d\d:\d\d\.\d{3} thread \d line \d+ end)");
  for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

TEST(TraceText, PasswordsAreMasked) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"user=ann&pass=secret&save=on", "user=ann&pass=*&save=on"},
      {"PASS=SID=ann-1 more", "PASS=* more"},
      {"Pass=x", "Pass=*"},
      {"pass=", "pass=*"},
      {"a pass=one and pass=two", "a pass=* and pass=*"},
      {"passport=1 password", "passport=1 password"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPasswords(c.line), c.expected) << c.line;
}

TEST(TraceText, MaskingAppliesToEveryTracedLine) {
  testing_support::TempMachine machine;
  const fs::path file = machine.root() / "t.txt";
  ASSERT_TRUE(OpenDebugTrace(file.string(), "H: "));
  DebugTrace("login form user=ann&pass=annpw");
  CloseDebugTrace();
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("annpw"), std::string::npos) << text;
  EXPECT_NE(text.find("user=ann&pass=*"), std::string::npos) << text;
}

TEST(TraceText, UrlsLoseTheirQuery) {
  EXPECT_EQ(TraceUrl("http://news.test/a/b.html"), "http://news.test/a/b.html");
  EXPECT_EQ(TraceUrl("http://news.test/search?q=x&SID=1"), "http://news.test/search?...");
  EXPECT_EQ(TraceUrl("http://news.test/?"), "http://news.test/?...");
}

TEST(TraceText, VerdictLineNamesTheVerdictAndHowItWasReached) {
  EXPECT_EQ(VerdictTraceLine(1, "http://news.test/a", "cache, categories 4", "Layer->SSEvent->7->1"),
            "verdict 1 (allow) for http://news.test/a by cache, categories 4 [Layer->SSEvent->7->1]");
  EXPECT_EQ(VerdictTraceLine(0, "", "login cancelled", "E"), "verdict 0 (block) for (nothing matched) by login cancelled [E]");
  EXPECT_EQ(VerdictTraceLine(2, "s", "h", "E"), "verdict 2 (allow after query) for s by h [E]");
  EXPECT_EQ(VerdictTraceLine(7, "s", "h", "E"), "verdict 7 (asking) for s by h [E]");
}

// --- debug switches ---

class DebugSwitchTest : public ResourcesTest {
 protected:
  void SetUp() override {
    ResourcesTest::SetUp();
    platform::RegistryKey key;
    ASSERT_EQ(key.Create(kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    fs::create_directories(DataFolder());
    menu_ = framework::LoadMenu(kPreferencesMenu);
    ASSERT_TRUE(menu_);
  }
  void TearDown() override {
    if (dialog_) framework::ClickControl(dialog_, framework::IDCANCEL);
    run_.reset();
    InitDebugSwitch(Settings{});
    CloseDebugTrace();
    ResourcesTest::TearDown();
  }

  static constexpr UINT kPreferencesMenu = 1042;
  fs::path DataFolder() const { return root() / "data"; }

  void Init(std::int32_t debug, const std::string& path) {
    Settings settings;
    settings.debug = debug;
    settings.debug_path = path;
    settings.data_folder = DataFolder().string() + "\\";
    InitDebugSwitch(settings);
  }

  // Runs Start Debug on a thread of its own and waits for its dialog.
  void OpenStartDebug() {
    run_.emplace(std::async(std::launch::async, [this] { return StartDebug(0, menu_.get()); }));
    dialog_ = dialog_testing::WaitForWindow(
        [](const framework::WindowSnapshot& w) { return w.title == "Select a file to save debug output..."; });
    ASSERT_NE(dialog_, 0u);
  }
  bool StartDebugResult() {
    dialog_ = 0;
    return run_->get();
  }

  UINT State(UINT command) const { return menu_->GetMenuState(command, framework::MF_BYCOMMAND); }

  // A value as regtool would show it: "<missing>", a number, or the stored bytes of a text.
  std::string Value(const std::string& name) const {
    platform::RegistryKey key;
    key.Open(kSettingsKey, platform::KEY_READ);
    platform::DWORD type = 0;
    char data[512];
    platform::DWORD size = sizeof data;
    if (key.QueryValue(name, &type, data, &size) != platform::ERROR_SUCCESS) return "<missing>";
    if (type == platform::REG_DWORD) {
      platform::DWORD number = 0;
      key.QueryDword(name, number);
      return std::to_string(number);
    }
    return std::string(data, size);
  }

  std::unique_ptr<framework::Menu> menu_;
  std::optional<std::future<bool>> run_;
  framework::HWND dialog_ = 0;
};

constexpr UINT kGrayedDisabled = framework::MF_GRAYED | framework::MF_DISABLED;

TEST_F(DebugSwitchTest, SwitchIsOnOnlyWithBothValues) {
  struct Case {
    std::int32_t debug;
    const char* path;
    bool on;
  };
  const Case cases[] = {{1, "/tmp/x.txt", true}, {1, "", false}, {0, "/tmp/x.txt", false}, {7, "/tmp/x.txt", true}};
  for (const Case& c : cases) {
    Init(c.debug, c.path);
    EXPECT_EQ(DebugOn(), c.on) << c.debug << " " << c.path;
    UpdateDebugMenu(*menu_);
    EXPECT_EQ(State(kCmdStartDebug), c.on ? kGrayedDisabled : 0u);
    EXPECT_EQ(State(kCmdStopDebug), c.on ? 0u : kGrayedDisabled);
    CloseDebugTrace();
  }
}

TEST_F(DebugSwitchTest, StartUpWithTheSwitchOnStartsTheFile) {
  const fs::path file = root() / "startup.txt";
  Init(1, file.string());
  EXPECT_TRUE(DebugTraceOpen());
  EXPECT_TRUE(ReadFile(file).starts_with("Debug File Started: ")) << ReadFile(file);
}

TEST_F(DebugSwitchTest, StartProposesDebugTxtInTheDataFolderAndStoresTheChoice) {
  Init(0, "");
  UpdateDebugMenu(*menu_);
  OpenStartDebug();
  auto shown = framework::SnapshotWindow(dialog_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(dialog_testing::FindControl(*shown, framework::kFileNameEditId)->text, "debug.txt");
  EXPECT_EQ(dialog_testing::FindControl(*shown, framework::kFolderTextId)->text, DataFolder().string());
  EXPECT_EQ(dialog_testing::FindControl(*shown, framework::kFileTypeComboId)->items,
            (std::vector<std::string>{"Text Files (*.txt)", "All Files (*.*)"}));

  ASSERT_TRUE(framework::ClickControl(dialog_, framework::IDOK));
  ASSERT_TRUE(StartDebugResult());
  const std::string path = (DataFolder() / "debug.txt").string();
  EXPECT_TRUE(DebugOn());
  EXPECT_EQ(DebugPath(), path);
  EXPECT_EQ(Value("DEBUG"), "1");
  EXPECT_EQ(Value("DEBUG_PATH"), path) << "stored without its terminating zero";
  EXPECT_EQ(State(kCmdStartDebug), kGrayedDisabled);
  EXPECT_EQ(State(kCmdStopDebug), 0u);
  DebugTrace("traced");
  EXPECT_TRUE(ReadFile(path).starts_with("Debug File Started: "));
  EXPECT_NE(ReadFile(path).find(" traced\n"), std::string::npos);
}

TEST_F(DebugSwitchTest, ExistingFileIsTakenWithoutAQuestion) {
  const fs::path file = DataFolder() / "old.txt";
  std::ofstream(file) << "earlier\n";
  Init(0, "");
  OpenStartDebug();
  ASSERT_TRUE(framework::SetControlText(dialog_, framework::kFileNameEditId, "old"));
  ASSERT_TRUE(framework::PressKey(dialog_, framework::DialogKey::kEnter));
  ASSERT_TRUE(StartDebugResult());
  EXPECT_EQ(DebugPath(), file.string());
  EXPECT_TRUE(ReadFile(file).starts_with("earlier\nDebug File Started: "));
}

TEST_F(DebugSwitchTest, CancelChangesNothing) {
  Init(1, (root() / "before.txt").string());
  UpdateDebugMenu(*menu_);
  OpenStartDebug();
  ASSERT_TRUE(framework::ClickControl(dialog_, framework::IDCANCEL));
  EXPECT_FALSE(StartDebugResult());
  EXPECT_TRUE(DebugOn());
  EXPECT_EQ(DebugPath(), (root() / "before.txt").string());
  EXPECT_EQ(Value("DEBUG"), "<missing>");
  EXPECT_EQ(State(kCmdStartDebug), kGrayedDisabled);
}

TEST_F(DebugSwitchTest, StopWritesTheValuesEvenWhenAlreadyOff) {
  for (bool was_on : {true, false}) {
    const fs::path file = root() / "on.txt";
    Init(was_on ? 1 : 0, was_on ? file.string() : "");
    {
      platform::RegistryKey key;
      key.Open(kSettingsKey, platform::KEY_ALL_ACCESS);
      key.SetDword("DEBUG", 5);
      key.SetString("DEBUG_PATH", "/somewhere");
    }
    StopDebug(menu_.get());
    EXPECT_FALSE(DebugOn());
    EXPECT_FALSE(DebugTraceOpen());
    EXPECT_EQ(Value("DEBUG"), "0");
    EXPECT_EQ(Value("DEBUG_PATH"), "<missing>");
    EXPECT_EQ(State(kCmdStartDebug), 0u);
    EXPECT_EQ(State(kCmdStopDebug), kGrayedDisabled);
    if (was_on) {
      EXPECT_EQ(DebugPath(), file.string()) << "the path in memory stays";
    }
  }
}

TEST_F(DebugSwitchTest, MissingSettingsKeyStillSwitches) {
  ASSERT_EQ(platform::RegistryKey::DeleteKey(kSettingsKey), platform::ERROR_SUCCESS);
  Init(0, "");
  OpenStartDebug();
  ASSERT_TRUE(framework::ClickControl(dialog_, framework::IDOK));
  ASSERT_TRUE(StartDebugResult());
  EXPECT_TRUE(DebugOn());
  StopDebug(menu_.get());
  EXPECT_FALSE(DebugOn());
  platform::RegistryKey key;
  EXPECT_NE(key.Open(kSettingsKey, platform::KEY_READ), platform::ERROR_SUCCESS) << "nothing was created";
}

}  // namespace
}  // namespace control
