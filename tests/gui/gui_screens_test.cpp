// The control program's screen drawn by quorin7-session, and the install library's dialogs drawn
// with GTK, on a real X display (the test tier runs under xvfb-run with a tray host): the control
// program runs in session mode as on an installed machine; each scenario is driven through uictl
// exactly as the headless tests drive it, and each leaves a screenshot of its window in
// build/screens/NAME.png that must be a real render: the window's own size and not a blank fill.
// One scenario takes a person's real keys and clicks through the X server instead (xdotool).
#include <gdk/gdk.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "control/core/control_app.h"
#include "control/service/data_file_scrambler.h"
#include "control/service/settings_store.h"
#include "platform/registry.h"
#include "tests/control/program_fixture.h"
#include "tests/gui/top_window.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [{"prefix": "http://games.test/", "categories": ["Games"], "cache": 2}],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 2,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 3, "PASS": "SID=ann-1"},
              {"name": "bob", "UPW": "bobpw", "MASK": 0, "PASS": "SID=bob-1"}]
  }]
})";

const std::filesystem::path kScreens = std::filesystem::path(Q7_BIN_DIR).parent_path() / "screens";

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Whether `picture` is a drawn window rather than the empty (black) root or one flat fill: its
// most frequent colour is not the root's black and at least 2% of its pixels differ from it.
bool LooksDrawn(GdkPixbuf* picture) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  std::map<std::uint32_t, int> counts;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      ++counts[(p[0] << 16) | (p[1] << 8) | p[2]];
    }
  }
  auto dominant = std::max_element(counts.begin(), counts.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
  const int total = width * height;
  return dominant->first != 0 && (total - dominant->second) * 50 >= total;
}

// The share of `picture`'s pixels that have exactly the colour 0xRRGGBB.
double ShareOfColour(GdkPixbuf* picture, std::uint32_t colour) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  long count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      count += static_cast<std::uint32_t>((p[0] << 16) | (p[1] << 8) | p[2]) == colour;
    }
  }
  return static_cast<double>(count) / (width * height);
}

// The grey band that heads every page (PAGES.CSS): seen only when the engine drew the page with
// its stylesheet, which it reaches by a relative reference inside res://.
constexpr std::uint32_t kPageBand = 0xd5d5d5;

// Whether a preferences window's screenshot shows a drawn page: at least 2% of it is the band.
bool ShowsPage(GdkPixbuf* picture) { return ShareOfColour(picture, kPageBand) >= 0.02; }

// The caption bar of a window with a caption (a message box), drawn by the backend's style: a
// window mapped but not yet painted shows what lay beneath it instead.
constexpr std::uint32_t kCaptionBar = 0x3a5f8f;
bool ShowsCaption(GdkPixbuf* picture) { return ShareOfColour(picture, kCaptionBar) >= 0.03; }

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
  const gsize size = gdk_pixbuf_get_byte_length(a);
  return size == gdk_pixbuf_get_byte_length(b) && memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), size) == 0;
}

// Saves `rect` of the screen as build/screens/NAME.png once its window is on top and looks drawn
// (the frame may come a little after the window), and `also` holds for it when given; the test
// fails when that never happens. With `also` the picture must also have settled: the same for a
// while, as the page and the section tree are drawn a little after the model has changed.
void SaveScreen(const std::string& name, const Rect& rect, bool (*also)(GdkPixbuf*) = nullptr) {
  ASSERT_GT(rect.Width(), 0);
  ASSERT_GT(rect.Height(), 0);
  std::filesystem::create_directories(kScreens);
  GdkPixbuf* picture = nullptr;
  GdkPixbuf* settled = nullptr;  // the picture seen unchanged since `since`
  auto since = std::chrono::steady_clock::now();
  const std::string geometry = std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
                               std::to_string(rect.Width()) + "x" + std::to_string(rect.Height());
  bool drawn = WaitUntil([&] {
    if (TopWindowGeometry() != geometry) return false;
    if (picture) g_object_unref(picture);
    picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.left, rect.top, rect.Width(), rect.Height());
    if (!picture || !LooksDrawn(picture)) return false;
    if (!also) return true;
    if (!also(picture)) return false;
    if (!settled || !SamePixels(settled, picture)) {
      if (settled) g_object_unref(settled);
      settled = GDK_PIXBUF(g_object_ref(picture));
      since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since >= 500ms;
  }, 20s);
  if (settled) g_object_unref(settled);
  ASSERT_NE(picture, nullptr) << name << ": the top window is at " << TopWindowGeometry() << ", not " << geometry;
  EXPECT_EQ(gdk_pixbuf_get_width(picture), rect.Width()) << name;
  EXPECT_EQ(gdk_pixbuf_get_height(picture), rect.Height()) << name;
  gdk_pixbuf_save(picture, (kScreens / (name + ".png")).c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
  EXPECT_TRUE(drawn) << name << " stayed blank" << (also ? ", showed no page or never settled" : "");
}

class GuiScreensTest : public testing_support::ProgramFixture {
 protected:
  static void SetUpTestSuite() { display_ = gdk_init_check(nullptr, nullptr); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "no X display: this tier runs under xvfb-run (tests/gui/run-on-display.sh)";
    setenv("QUORIN7_UI", "session", 1);
    setenv(testing_support::kSessionProgramVariable, "1", 1);
    setenv("QUORIN7_UI_AUTOMATION", "1", 1);
    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
  }

  void TearDown() override {
    for (Child* child : {&resident_, &layer_, &service_}) {
      if (child->pid() <= 0) continue;
      child->Kill(SIGTERM);
      child->Wait(10s);
    }
  }

  std::string Log() { return ReadFile(root() / "quorin7.log"); }

  void StartResident(const std::string& saved_password) {
    WriteSettings({.auto_login = saved_password.empty() ? 0u : 1u, .saved_password = saved_password, .show_blocked = 1});
    StartControlProgram(resident_, root() / "quorin7.log");
  }

  RunResult Ui(std::vector<std::string> args) {
    if (resident_.pid() > 0) args.insert(args.begin(), {"--pid", std::to_string(resident_.pid())});
    return RunProgram("uictl", args);
  }
  void UiOk(const std::vector<std::string>& args) {
    RunResult result = Ui(args);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << "\n" << result.output;
  }

  // The screen rectangle of the first window that `matches` (a uictl list entry's "window").
  Rect WindowRect(const std::function<bool(const nlohmann::json&)>& matches) {
    Rect rect;
    EXPECT_TRUE(WaitUntil([&] {
      RunResult list = Ui({"--json", "list"});
      if (list.exit_code != 0) return false;
      for (const auto& entry : nlohmann::json::parse(list.output)) {
        const auto& window = entry["window"];
        if (!matches(window) || !window.value("visible", false)) continue;
        const auto& r = window["rect"];
        rect = {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
        return true;
      }
      return false;
    }, 20s));
    return rect;
  }
  Rect TemplateRect(unsigned id) {
    return WindowRect([id](const nlohmann::json& window) { return window["template"] == id; });
  }
  Rect MessageBoxRect() {
    return WindowRect([](const nlohmann::json& window) { return window["kind"] == "messagebox"; });
  }

  // A layer request for `url` in the background.
  void Request(const std::string& url) {
    layer_ = SpawnProgram("layer-client", {"--timeout", "30000", "--number", "1", "--get", url},
                          (root() / "layer.log").string());
  }
  int Verdict() { return layer_.Wait(60s).value_or(-1); }

  // Opens the tray popup with `click` and saves it: the popup opens at the pointer, which is put
  // at a known place first.
  std::string TrayMenu(const std::string& click, const std::string& screen) {
    // The popup closed before must be off the screen first: the new one opens at the same place.
    EXPECT_TRUE(WaitUntil([] { return !TopWindowGeometry().starts_with(PointerCorner()); }, 20s)) << TopWindowGeometry();
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), kPointer.x, kPointer.y);
    gdk_display_flush(display);
    EXPECT_EQ(Ui({"tray", click}).exit_code, 0);
    RunResult menu = Ui({"menu", "--timeout", "10000"});
    EXPECT_EQ(menu.exit_code, 0) << menu.output;
    // The popup is the top window, its corner at the pointer.
    Rect at;
    EXPECT_TRUE(WaitUntil([&] {
      int x = 0, y = 0, width = 0, height = 0;
      if (std::sscanf(TopWindowGeometry().c_str(), "%d,%d %dx%d", &x, &y, &width, &height) != 4) return false;
      at = {x, y, x + width, y + height};
      return x == kPointer.x && y == kPointer.y;
    }, 20s)) << screen << ": the top window is at " << TopWindowGeometry();
    SaveScreen(screen, at);
    return menu.output;
  }

  static constexpr struct {
    int x, y;
  } kPointer{300, 200};
  static std::string PointerCorner() { return std::to_string(kPointer.x) + "," + std::to_string(kPointer.y) + " "; }
  static inline bool display_ = false;
  Child resident_;
  Child layer_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ProcessMemory {
  std::string name;
  long rss_kb = 0;  // resident, shared library pages counted in full
  long pss_kb = 0;  // resident, pages shared with other processes counted by share
};

// `pid` and its child processes with their memory.
std::vector<ProcessMemory> ProcessTree(pid_t pid) {
  std::vector<ProcessMemory> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    ProcessMemory process;
    long parent = -1;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) process.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) parent = std::stol(line.substr(5));
      if (line.starts_with("VmRSS:")) process.rss_kb = std::stol(line.substr(6));
    }
    if (entry.path().filename() != std::to_string(pid) && parent != pid) continue;
    std::ifstream rollup(entry.path() / "smaps_rollup");
    while (std::getline(rollup, line))
      if (line.starts_with("Pss:")) process.pss_kb = std::stol(line.substr(4));
    found.push_back(process);
  }
  return found;
}

// The browser engine's processes that `pid` started.
int EngineProcesses(pid_t pid) {
  int count = 0;
  for (const ProcessMemory& process : ProcessTree(pid)) count += process.name.starts_with("WebKit");
  return count;
}

// Whether a file whose path contains `part` is mapped into process `pid`.
bool Maps(pid_t pid, const std::string& part) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (Has(line, part)) return true;
  return false;
}

constexpr const char* kPreferences = "Filtering Preferences";

TEST_F(GuiScreensTest, LoginDialogLogsInAfterAWrongPasswordIsAnswered) {
  StartResident("");
  Request("http://games.test/arcade/index.html");
  UiOk({"wait", "--template", "140", "--timeout", "20000"});
  SaveScreen("login", TemplateRect(140));
  UiOk({"select", "#140", "1053", "ann"});
  UiOk({"type", "#140", "1005", "wrong"});
  UiOk({"click", "#140", "1"});
  SaveScreen("message-box", MessageBoxRect(), ShowsCaption);
  UiOk({"answer", control::kAppName, "ok"});
  UiOk({"type", "#140", "1005", "annpw"});
  UiOk({"click", "#140", "1"});
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), "logged in as ann"); }, 20s)) << Log();
}

TEST_F(GuiScreensTest, BlockedSiteDialogGrantsATimedOverride) {
  StartResident("annpw");
  Request("http://games.test/arcade/index.html");
  UiOk({"wait", "--template", "1036", "--timeout", "20000"});
  UiOk({"click", "#1036", "1034"});
  UiOk({"type", "#1036", "1005", "parents"});
  UiOk({"type", "#1036", "1016", "1"});
  SaveScreen("blocked-site", TemplateRect(1036));
  UiOk({"key", "#1036", "enter"});
  EXPECT_EQ(Verdict(), 0) << ReadFile(root() / "layer.log");
}

TEST_F(GuiScreensTest, TrayMenusFollowTheStateAndADoubleClickOpensPreferences) {
  StartResident("annpw");
  ASSERT_TRUE(Has(Log(), "logged in as ann")) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Has(Ui({"tray", "list"}).output, "tip=\"Halvex Active\""); }));

  std::string menu = TrayMenu("right", "tray-logged-in");
  EXPECT_TRUE(Has(menu, "Logout") && !Has(menu, "Cancel Overrides")) << menu;
  UiOk({"dismiss"});

  Request("http://games.test/arcade/index.html");
  UiOk({"wait", "--template", "1036", "--timeout", "20000"});
  UiOk({"click", "#1036", "1034"});
  UiOk({"type", "#1036", "1005", "parents"});
  UiOk({"type", "#1036", "1016", "30"});
  UiOk({"key", "#1036", "enter"});
  ASSERT_EQ(Verdict(), 0) << ReadFile(root() / "layer.log");

  menu = TrayMenu("left", "tray-logged-in-override");
  EXPECT_TRUE(Has(menu, "Cancel Overrides") && Has(menu, "Logout")) << menu;
  UiOk({"choose", "Cancel Overrides"});
  menu = TrayMenu("right", "tray-logged-in-again");
  EXPECT_TRUE(Has(menu, "Logout") && !Has(menu, "Cancel Overrides")) << menu;
  UiOk({"dismiss"});

  // Nobody logged in with an override in force: the user logs out while a blocked-site dialog is
  // open, and the override is granted in that dialog afterwards.
  Request("http://games.test/arcade/index.html");
  UiOk({"wait", "--template", "1036", "--timeout", "20000"});
  TrayMenu("right", "tray-logout-during-dialog");
  UiOk({"choose", "Logout"});
  UiOk({"click", "#1036", "1034"});
  UiOk({"type", "#1036", "1005", "parents"});
  UiOk({"type", "#1036", "1016", "30"});
  UiOk({"key", "#1036", "enter"});
  ASSERT_EQ(Verdict(), 0) << ReadFile(root() / "layer.log");
  menu = TrayMenu("right", "tray-logged-out-override");
  EXPECT_TRUE(Has(menu, "Cancel Overrides") && !Has(menu, "Logout") && !Has(menu, "Login")) << menu;
  UiOk({"choose", "Cancel Overrides"});
  menu = TrayMenu("right", "tray-logged-out");
  EXPECT_TRUE(Has(menu, "Login") && !Has(menu, "Cancel Overrides")) << menu;
  UiOk({"dismiss"});

  // A session of the tray alone never maps the browser engine; the first page loads it, in the
  // session program: the control program never draws.
  EXPECT_FALSE(Maps(SessionPid(), "libwebkit2gtk")) << "the engine is mapped before any page";
  UiOk({"tray", "double"});
  UiOk({"wait", "--title", "Filtering Preferences", "--timeout", "20000"});
  Ui({"dismiss"});
  SaveScreen("preferences", TemplateRect(1018), ShowsPage);
  EXPECT_TRUE(Maps(SessionPid(), "quorin7-web.so") && Maps(SessionPid(), "libwebkit2gtk"));
  EXPECT_FALSE(Maps(resident_.pid(), "libwebkit2gtk"));
}

// Without the browser engine's module beside the session program (a damaged installation) the
// preferences window still opens and its pages still work; the reason goes to stderr and takes the
// page's place.
TEST_F(GuiScreensTest, WithoutTheEngineModuleThePreferencesWindowStillWorks) {
  const std::filesystem::path bin = root() / "bin";
  std::filesystem::create_directories(bin);
  for (const char* file : {"quorin7-session", "quorin7.dll"})
    std::filesystem::copy_file(std::filesystem::path(Q7_BIN_DIR) / file, bin / file);
  WriteSettings({.auto_login = 1, .saved_password = "annpw", .show_blocked = 1});
  ASSERT_NO_FATAL_FAILURE(
      StartControlProgram(resident_, root() / "quorin7.log", "quorin7", (bin / "quorin7-session").string()));

  UiOk({"tray", "double"});
  UiOk({"wait", "--title", kPreferences, "--timeout", "20000"});
  Ui({"dismiss"});
  EXPECT_TRUE(WaitUntil([&] { return Has(ReadFile(SessionLog()), "The browser engine cannot be loaded: quorin7-web.so"); }))
      << ReadFile(SessionLog());
  UiOk({"select", kPreferences, "1000", "User"});
  const std::string url = Ui({"html", kPreferences, "url"}).output;
  EXPECT_TRUE(Has(url, "USERLOGOUT.HTM")) << "ann is logged in: " << url;
  SaveScreen("preferences-without-engine", TemplateRect(1018));
  UiOk({"key", kPreferences, "escape"});
  EXPECT_TRUE(WaitUntil([&] {
    const RunResult windows = Ui({"list"});
    return windows.exit_code == 0 && !Has(windows.output, kPreferences);
  })) << "the window closes and the program lives on";
  EXPECT_FALSE(Maps(SessionPid(), "libwebkit2gtk"));
}

// With the dial-up setting "prompt" an offline machine asks before dialling; a "No" keeps it
// offline and shows the offline page.
TEST_F(GuiScreensTest, DialPromptAsksBeforeDialling) {
  for (bool agree : {false, true}) {
    SCOPED_TRACE(agree);
    SetDword("DIAL", 1);
    std::ofstream(root() / "offline") << "";
    std::ofstream(root() / "dial-up") << "";
    StartResident("annpw");
    // Opening the preferences window wants the connection.
    UiOk({"tray", "double"});
    Rect box = MessageBoxRect();
    UiOk({"dismiss"});  // the popup its first press opened
    if (!agree) SaveScreen("dial-prompt", box, ShowsCaption);
    UiOk({"answer", "Dial-up Connection", agree ? "yes" : "no"});
    EXPECT_GT(TemplateRect(1018).Width(), 0) << "the window opens either way";
    EXPECT_EQ(std::filesystem::exists(root() / "offline"), !agree);
    resident_.Kill(SIGTERM);
    resident_.Wait(10s);
  }
}

// The preferences window's pages in the browser engine, driven through uictl as the headless tests
// drive them: the administrator's login wrong and right (the Administration section expands), the
// display options round trip and the user login page.
TEST_F(GuiScreensTest, PreferencesPagesInTheEngine) {
  StartResident("");
  ASSERT_EQ(RunProgram("quorin7").exit_code, 0);  // a second start opens the window
  UiOk({"wait", "--title", kPreferences, "--timeout", "20000"});
  auto url = [&] { return Ui({"html", kPreferences, "url"}).output; };
  auto checked = [&](const std::string& id) { return Has(Ui({"html", kPreferences, "get", id}).output, "\"checked\":true"); };
  auto sections = [&] { return Ui({"controls", kPreferences}).output; };
  SaveScreen("preferences-about", TemplateRect(1018), ShowsPage);

  UiOk({"select", kPreferences, "1000", "Administration"});
  EXPECT_TRUE(Has(url(), "ADMINLOGIN.HTM")) << url();
  EXPECT_TRUE(Has(Ui({"html", kPreferences, "get", "groupBox"}).output, "\"value\":\"family\""));
  UiOk({"html", kPreferences, "set", "passBox", "wrong"});
  UiOk({"html", kPreferences, "submit", "0"});
  EXPECT_TRUE(Has(url(), "ADMININCORRECT.HTM")) << url();
  EXPECT_FALSE(Has(sections(), "Options"));
  SaveScreen("preferences-admin-incorrect", TemplateRect(1018), ShowsPage);
  UiOk({"html", kPreferences, "set", "passBox", "parents"});
  UiOk({"html", kPreferences, "submit", "0"});
  EXPECT_TRUE(Has(url(), "ADMINLOGOUT.HTM")) << url();
  EXPECT_TRUE(Has(sections(), "Options")) << "Administration expands";
  SaveScreen("preferences-admin", TemplateRect(1018), ShowsPage);

  UiOk({"select", kPreferences, "1000", "Options"});
  ASSERT_TRUE(Has(url(), "DISPLAYOPTIONS.HTM")) << url();
  EXPECT_TRUE(checked("ShowBlocked")) << "filled from the settings";
  EXPECT_TRUE(checked("never"));
  SaveScreen("preferences-display-options", TemplateRect(1018), ShowsPage);
  UiOk({"html", kPreferences, "click", "ShowBlocked"});
  UiOk({"html", kPreferences, "click", "auto"});
  UiOk({"html", kPreferences, "click", "update"});
  EXPECT_EQ(Setting("SHOW_BLOCKED"), "0");
  EXPECT_EQ(Setting("DIAL"), "2");
  // The confirmation page's refresh, followed by the engine, returns to the form.
  EXPECT_TRUE(WaitUntil([&] { return Has(url(), "DISPLAYOPTIONS.HTM") && !Has(url(), "UPDATED"); }, 20s)) << url();
  EXPECT_FALSE(checked("ShowBlocked"));
  EXPECT_TRUE(checked("auto"));

  UiOk({"select", kPreferences, "1000", "User"});
  EXPECT_TRUE(Has(url(), "USERLOGIN.HTM")) << url();
  EXPECT_TRUE(Has(Ui({"html", kPreferences, "get", "userSelect"}).output, "\"text\":\"annbob\""));
  SaveScreen("preferences-user-login", TemplateRect(1018), ShowsPage);

  // The figures for the record: the control program, the session program and the engine's
  // processes with the window open.
  ProcessMemory all{"all"};
  for (pid_t pid : {resident_.pid(), SessionPid()}) {
    for (const ProcessMemory& process : ProcessTree(pid)) {
      std::printf("memory: %s rss %ld kB pss %ld kB\n", process.name.c_str(), process.rss_kb, process.pss_kb);
      all.rss_kb += process.rss_kb;
      all.pss_kb += process.pss_kb;
    }
  }
  std::printf("memory: all rss %ld kB pss %ld kB\n", all.rss_kb, all.pss_kb);
  EXPECT_GT(EngineProcesses(SessionPid()), 0);
  // The pages are drawn without GPU buffers: the program never sets up EGL, whose vendor library
  // would load the display's GL driver for the rest of its life.
  EXPECT_FALSE(Maps(SessionPid(), "libEGL_")) << "a GL driver in the program";
  UiOk({"key", kPreferences, "escape"});
  EXPECT_TRUE(WaitUntil([&] { return EngineProcesses(SessionPid()) == 0; }, 20s)) << "the engine ends with the window";
}

// A page of the service comes from where the machine's hosts file points the service's host (the
// stand-in on a loopback port), as the program's own requests do, though no resolver knows the name.
TEST_F(GuiScreensTest, ServicePagesComeFromWhereTheHostsFilePoints) {
  StartResident("");
  ASSERT_EQ(RunProgram("quorin7").exit_code, 0);  // a second start opens the window
  UiOk({"wait", "--title", kPreferences, "--timeout", "20000"});
  UiOk({"select", kPreferences, "1000", "Site Review"});
  const std::string url = Ui({"html", kPreferences, "url"}).output;
  EXPECT_TRUE(Has(url, "http://service.halvex.test/v7/master/sitereview.asp")) << url;
  const RunResult title = Ui({"html", kPreferences, "get", "review"});
  EXPECT_TRUE(Has(title.output, "\"text\":\"Site Review\"")) << title.output;
  EXPECT_TRUE(Has(ReadFile(ServiceLog()), "GET /v7/master/sitereview.asp 200")) << ReadFile(ServiceLog());
  // The stand-in's page has no stylesheet of ours to look for: the picture need only settle.
  SaveScreen("preferences-site-review", TemplateRect(1018), [](GdkPixbuf*) { return true; });
}

// A failed automatic login opens the window on the user login page; a login from the page closes
// it.
TEST_F(GuiScreensTest, UserLoginFromThePageClosesTheWindow) {
  WriteSettings({.last_user = "nobody", .auto_login = 1, .saved_password = "x", .show_blocked = 1});
  StartControlProgram(resident_, root() / "quorin7.log");
  UiOk({"wait", "--title", kPreferences, "--timeout", "20000"});
  EXPECT_TRUE(Has(Ui({"html", kPreferences, "url"}).output, "USERLOGIN.HTM"));
  UiOk({"html", kPreferences, "set", "userSelect", "ann"});
  UiOk({"html", kPreferences, "set", "passBox", "annpw"});
  UiOk({"html", kPreferences, "submit", "0"});
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), "logged in as ann"); }, 20s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return !Has(Ui({"list"}).output, kPreferences); }, 20s)) << "closed after the login";
}

TEST_F(GuiScreensTest, UninstallPasswordDialog) {
  const std::string sysconf = (root() / "etc").string();  // the session start-up, not in /etc
  ASSERT_EQ(RunProgram("quorin7-setup", {"install", "--group", "family", "--sysconf", sysconf}).exit_code, 0);
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    std::string gpw = control::DataFileScrambler::ScrambleToText("parents");
    key.SetValue("GPW", platform::REG_SZ, gpw.data(), static_cast<platform::DWORD>(gpw.size()));
  }
  std::filesystem::path output = root() / "setup.out";
  Child setup = SpawnProgram("quorin7-setup", {"uninstall", "--mode", "0", "--sysconf", sysconf}, output.string());
  UiOk({"wait", "--template", "1000", "--timeout", "15000"});
  SaveScreen("uninstall-password", TemplateRect(1000));
  UiOk({"type", "#1000", "1006", "parents"});
  UiOk({"click", "#1000", "1"});
  UiOk({"wait", "--template", "1001", "--timeout", "15000"});
  UiOk({"key", "#1001", "enter"});
  EXPECT_EQ(setup.Wait(15s), 0) << ReadFile(output);
}

}  // namespace

// A person at the X server: keys typed and buttons clicked through its test extension, so they
// reach the program as a person's own input does.
RunResult Xdo(const std::vector<std::string>& args) { return RunProgram("/usr/bin/xdotool", args); }

// The geometry of an X window as xdotool's shell assignments (X, Y, WIDTH, HEIGHT).
std::map<std::string, int> XGeometry(const std::string& window) {
  std::map<std::string, int> values;
  std::istringstream lines(Xdo({"getwindowgeometry", "--shell", window}).output);
  for (std::string line; std::getline(lines, line);)
    if (auto equals = line.find('='); equals != std::string::npos)
      values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
  return values;
}

TEST_F(GuiScreensTest, RealKeysLogInAndARealDoubleClickOnTheTrayIconOpensPreferences) {
  StartResident("");
  Request("http://games.test/arcade/index.html");
  UiOk({"wait", "--template", "140", "--timeout", "20000"});
  Rect login = TemplateRect(140);
  // A click on the banner gives the dialog the keyboard (typing starts once the server says so);
  // the password box has the focus.
  std::string dialog;
  ASSERT_TRUE(WaitUntil([&] {
    std::istringstream windows(Xdo({"search", "--onlyvisible", "--pid", std::to_string(SessionPid())}).output);
    for (std::string window; std::getline(windows, window);) {
      auto geometry = XGeometry(window);
      if (geometry["X"] == login.left && geometry["Y"] == login.top) dialog = window;
    }
    return !dialog.empty();
  }, 20s));
  ASSERT_EQ(Xdo({"mousemove", std::to_string((login.left + login.right) / 2), std::to_string(login.top + 25),
                 "click", "1"}).exit_code, 0);
  ASSERT_TRUE(WaitUntil([&] { return Xdo({"getwindowfocus", "-f"}).output == dialog + "\n"; }, 20s))
      << Xdo({"getwindowfocus", "-f"}).output << " is not " << dialog;
  ASSERT_EQ(Xdo({"type", "--delay", "30", "annpw"}).exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] {
    auto controls = nlohmann::json::parse(Ui({"--json", "controls", "#140"}).output, nullptr, false);
    if (!controls.is_object()) return false;
    for (const auto& control : controls["controls"])
      if (control["id"] == 1005) return control["text"] == "*****";
    return false;
  }, 20s)) << Ui({"controls", "#140"}).output;
  ASSERT_EQ(Xdo({"key", "Return"}).exit_code, 0);
  ASSERT_TRUE(WaitUntil([&] { return Has(Log(), "logged in as ann"); }, 20s)) << Log();

  // The tray icon is the program's small window in the tray host's strip at the screen's foot.
  std::string icon;
  ASSERT_TRUE(WaitUntil([&] {
    std::istringstream windows(Xdo({"search", "--onlyvisible", "--pid", std::to_string(SessionPid())}).output);
    for (std::string window; std::getline(windows, window);) {
      auto geometry = XGeometry(window);
      if (geometry["WIDTH"] <= 24 && geometry["HEIGHT"] <= 24 && geometry["Y"] > 700) icon = window;
    }
    return !icon.empty();
  }, 20s));
  ASSERT_EQ(Xdo({"mousemove", "--window", icon, "8", "8", "click", "--repeat", "2", "--delay", "80", "1"}).exit_code, 0);
  UiOk({"wait", "--title", "Filtering Preferences", "--timeout", "20000"});
}

// A person at the page itself: a real click into the administrator's password box, real keys and
// Enter. The session program's engine follows nothing: what the person typed reaches the control
// program's page, and the form's submission is followed there, because the page can produce it.
TEST_F(GuiScreensTest, RealTypingAndEnterOnAPageLogTheAdministratorIn) {
  StartResident("annpw");
  ASSERT_EQ(RunProgram("quorin7").exit_code, 0);  // a second start opens the window
  UiOk({"wait", "--title", kPreferences, "--timeout", "20000"});
  UiOk({"select", kPreferences, "1000", "Administration"});
  UiOk({"html", kPreferences, "set", "passBox", "wrong"});
  UiOk({"html", kPreferences, "submit", "0"});
  ASSERT_TRUE(Has(Ui({"html", kPreferences, "url"}).output, "ADMININCORRECT.HTM"));
  const Rect window = TemplateRect(1018);
  ASSERT_TRUE(WaitUntil([&] {
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), window.left, window.top,
                                                    window.Width(), window.Height());
    // ADMININCORRECT.HTM's warning, in its red: that page, not the one before, is drawn.
    const bool drawn = picture && ShowsPage(picture) && ShareOfColour(picture, 0xa40000) > 0.001;
    if (picture) g_object_unref(picture);
    return drawn;
  }, 20s)) << "the page is drawn";
  // The password box of ADMININCORRECT.HTM, as the tier's fonts lay the page out.
  const std::string x = std::to_string(window.left + 300), y = std::to_string(window.top + 151);
  ASSERT_EQ(Xdo({"mousemove", x, y, "click", "1"}).exit_code, 0);
  ASSERT_TRUE(WaitUntil([&] {
    Xdo({"type", "--delay", "30", "p"});
    return Has(Ui({"html", kPreferences, "get", "passBox"}).output, "\"value\":\"*\"");
  }, 20s)) << "the typed key reaches the page's model: " << Ui({"html", kPreferences, "get", "passBox"}).output;
  ASSERT_EQ(Xdo({"type", "--delay", "30", "arents"}).exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] { return Has(Ui({"html", kPreferences, "get", "passBox"}).output, "\"value\":\"*******\""); }))
      << Ui({"html", kPreferences, "get", "passBox"}).output;
  ASSERT_EQ(Xdo({"key", "Return"}).exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] { return Has(Ui({"html", kPreferences, "url"}).output, "ADMINLOGOUT.HTM"); }, 20s))
      << Ui({"html", kPreferences, "url"}).output << ReadFile(SessionLog());
}
