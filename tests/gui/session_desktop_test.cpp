// quorin7-session on a desktop whose tray host and notification service are on the session bus:
// a private bus (dbus-daemon --session) on which the test plays the StatusNotifierWatcher and the
// notification service, with the control program in session mode on a real X display. The tray
// icon registers as a StatusNotifierItem; its Activate and ContextMenu, and its exported menu, act
// on the control program's model as the icon's clicks and popup do; a blocked site is told in a
// desktop notice; a control program that sends garbage ends nothing.
#include <gdk/gdk.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "platform/unique_fd.h"
#include "tests/control/program_fixture.h"
#include "tests/gui/fake_desktop_bus.h"

namespace {

using namespace std::chrono_literals;
using gui_testing::FakeDesktopBus;
using testing_support::Child;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::WaitUntil;

constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [{"prefix": "http://games.test/", "categories": ["Games"], "cache": 1}],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 2,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 3, "PASS": "SID=ann-1"}]
  }]
})";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The labels of the exported menu's items below the root, by dbusmenu id.
std::map<int, std::string> MenuLabels(GVariant* layout_reply) {
  std::map<int, std::string> labels;
  GVariant* layout = g_variant_get_child_value(layout_reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) labels[id] = label;
    g_variant_unref(properties);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return labels;
}

class SessionDesktopTest : public testing_support::ProgramFixture {
 protected:
  static void SetUpTestSuite() { display_ = gdk_init_check(nullptr, nullptr); }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "no X display: this tier runs under xvfb-run (tests/gui/run-on-display.sh)";
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon cannot start a session bus here";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    setenv("QUORIN7_UI", "session", 1);
    setenv(testing_support::kSessionProgramVariable, "1", 1);
    const std::filesystem::path opener = root() / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << (root() / "opened.txt").string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    setenv("QUORIN7_OPENER", opener.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
    WriteSettings({.show_blocked = 0});
  }

  void TearDown() override {
    for (Child* child : {&resident_, &session_}) {
      if (child->pid() <= 0) continue;
      child->Kill(SIGTERM);
      child->Wait(10s);
    }
    unsetenv("QUORIN7_OPENER");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  std::string Log() const { return ReadFile(root() / "quorin7.log"); }
  RunResult Ui(std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", std::to_string(resident_.pid())});
    return RunProgram("uictl", args);
  }

  static inline bool display_ = false;
  FakeDesktopBus bus_;
  Child resident_;
};

TEST_F(SessionDesktopTest, TheTrayIconIsAStatusNotifierItemThatActsAsTheIconsClicks) {
  bus_.ServeWatcher();
  // The session program is started here, once the control program runs, to time its start-up
  // (bench/session-startup.sh reads the line).
  unsetenv(testing_support::kSessionProgramVariable);
  ASSERT_NO_FATAL_FAILURE(StartControlProgram(resident_, root() / "quorin7.log"));
  const auto start = std::chrono::steady_clock::now();
  session_ = testing_support::SpawnProgram("quorin7-session", {"--verbose"}, SessionLog().string());
  ASSERT_TRUE(bus_.Pump([&] { return !bus_.registered().empty(); })) << ReadFile(SessionLog());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("session program started to tray icon registered: %lld ms\n", static_cast<long long>(elapsed.count()));

  GVariant* title = bus_.ItemProperty("Title");
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Halvex Active");
  g_variant_unref(title);
  GVariant* pixmaps = bus_.ItemProperty("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  EXPECT_GT(g_variant_n_children(pixmaps), 0u) << "the icon's picture";
  g_variant_unref(pixmaps);

  // ContextMenu is the icon's right click: the control program opens its tray menu.
  g_variant_unref(bus_.CallItem("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 10, 10)));
  RunResult menu = Ui({"menu", "--timeout", "10000"});
  EXPECT_EQ(menu.exit_code, 0);
  EXPECT_TRUE(Has(menu.output, "Logout")) << menu.output;
  EXPECT_EQ(Ui({"dismiss"}).exit_code, 0);

  // Activate is its double click: the preferences window opens.
  g_variant_unref(bus_.CallItem("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_EQ(Ui({"wait", "--title", "Filtering Preferences", "--timeout", "20000"}).exit_code, 0) << Log();
  Ui({"dismiss"});
  EXPECT_EQ(Ui({"key", "Filtering Preferences", "escape"}).exit_code, 0);

  // A host that draws the exported menu itself: about to show it, the icon is right-clicked and the
  // control program's popup becomes the menu; a click on its Help opens the help page as the person.
  std::string error;
  GVariant* about = bus_.CallItem("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), &error);
  ASSERT_NE(about, nullptr) << error;
  gboolean changed = FALSE;
  g_variant_get(about, "(b)", &changed);
  g_variant_unref(about);
  EXPECT_TRUE(changed);
  GVariant* layout = bus_.CallItem("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
  ASSERT_NE(layout, nullptr) << error;
  const std::map<int, std::string> labels = MenuLabels(layout);
  g_variant_unref(layout);
  int help = 0;
  std::string shown;
  for (const auto& [id, label] : labels) {
    shown += label + " ";
    if (label == "_Help") help = id;
  }
  EXPECT_TRUE(Has(shown, "_Preferences") && Has(shown, "_Logout")) << shown;
  ASSERT_NE(help, 0) << shown;
  g_variant_unref(bus_.CallItem("/MenuBar", "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", help, "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_TRUE(WaitUntil([&] { return Has(ReadFile(root() / "opened.txt"), "http"); })) << ReadFile(SessionLog());
  EXPECT_NE(Ui({"menu", "--timeout", "500"}).exit_code, 0) << "the popup closed with the choice";
}

TEST_F(SessionDesktopTest, ABlockedSiteIsToldInADesktopNotice) {
  bus_.ServeNotifications();
  ASSERT_NO_FATAL_FAILURE(StartControlProgram(resident_, root() / "quorin7.log"));
  EXPECT_EQ(Layer({"--number", "1", "--get", "http://games.test/arcade/a.html"}).exit_code, 1);
  EXPECT_EQ(Layer({"--number", "2", "--get", "http://games.test/arcade/b.html"}).exit_code, 1);
  ASSERT_TRUE(bus_.Pump([&] { return !bus_.notices().empty(); })) << ReadFile(SessionLog());
  bus_.Pump([] { return false; }, 500ms);
  ASSERT_EQ(bus_.notices().size(), 1u) << "one a site a minute";
  EXPECT_EQ(bus_.notices()[0].summary, "Quorin7");
  EXPECT_EQ(bus_.notices()[0].body, "Blocked: games.test");
}

// A control program that sends garbage (the test plays it at session.sock) ends nothing: the
// session program drops what does not decode and goes on with what does.
TEST_F(SessionDesktopTest, GarbageFromTheControlProgramEndsNothing) {
  bus_.ServeNotifications();
  const std::filesystem::path run = root() / "run";
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  platform::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (run / "session.sock").native().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  session_ = testing_support::SpawnProgram("quorin7-session", {"--verbose"}, SessionLog().string());
  pollfd waiting{listener.get(), POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 20000), 1) << ReadFile(SessionLog());
  platform::UniqueFd peer(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(peer.get(), 0);

  std::string deep = R"({"text":"x","id":1,"state":16,"items":[]})";
  for (int i = 0; i < 50; ++i) deep = R"({"text":"x","id":1,"state":16,"items":[)" + deep + "]}";
  const std::string lines[] = {
      "not json",
      "[]",
      R"({"type":"state"})",
      R"({"type":"state","ack":-1,"screen":{},"save_dialog":null,"file":null})",
      R"({"type":"state","ack":0,"screen":{"windows":[{"hwnd":1e999}],"menu_bars":[],"icons":[],"pages":[],"popup":null},"save_dialog":null,"file":null})",
      R"({"type":"state","ack":0,"screen":{"windows":[],"menu_bars":[],"icons":[],"pages":[],"popup":{"serial":1,"owner":2,"items":[)" + deep + R"(]}},"save_dialog":null,"file":null})",
      R"({"type":"state","ack":0,"screen":{"windows":[],"menu_bars":[],"icons":[],"pages":[],"popup":null},"save_dialog":{"serial":"x"},"file":{"serial":5}})",
      R"({"type":"shell","verb":"run"})",
      R"({"type":"notice","summary":7})",
      R"({"type":"format-disk"})",
      R"({"type":"notice","summary":"Quorin7","body":"Blocked: after.test"})",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  ASSERT_EQ(send(peer.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  ASSERT_TRUE(bus_.Pump([&] { return !bus_.notices().empty(); })) << ReadFile(SessionLog());
  EXPECT_EQ(bus_.notices()[0].body, "Blocked: after.test");
  EXPECT_EQ(kill(session_.pid(), 0), 0) << "it lives on";
  EXPECT_TRUE(Has(ReadFile(SessionLog()), "dropped a message that does not decode")) << ReadFile(SessionLog());
}

}  // namespace
