/*
 * Checks how message maps dispatch, and how mapped windows live and die. BaseWindow logs each
 * handler it reaches and DerivedWindow puts one entry in front of it, so each test sends messages
 * and compares the log and the result. The ProbeWindow tests cover default close, a refused
 * create, children dying with their parent, attached handles and handlers that throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/find_window.h"
#include "framework/core/message_map.h"
#include "framework/core/registered_message.h"
#include "framework/core/send_message.h"
#include "tests/framework/test_window.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace framework;
using framework_testing::ProbeWindow;
using framework_testing::PumpUntil;

constexpr UINT kFirst = WM_APP + 1;
constexpr UINT kUnmapped = WM_APP + 2;

// Entries are tried in order and the first match wins, so the second kFirst entry is never
// reached; a registered-message entry is keyed by its name.
class BaseWindow : public MappedWindow<BaseWindow> {
 public:
  ~BaseWindow() override { DestroyWindow(); }
  static const Map& GetMessageMap() {
    // Built once per class, on first use.
    static const Map map{
        Map::OnCommand(10, &BaseWindow::OnTen),
        Map::OnCommand(11, &BaseWindow::OnEleven),
        Map::OnMessage(kFirst, &BaseWindow::OnFirst),
        Map::OnMessage(kFirst, &BaseWindow::OnFirstAgain),
        Map::OnTimer(&BaseWindow::OnTimer),
        Map::OnCopyData(&BaseWindow::OnCopyData),
        Map::OnRegisteredMessage("Q7TestPing", &BaseWindow::OnPing),
    };
    return map;
  }
  std::vector<std::string> log;

 protected:
  void OnTen() { log.push_back("ten"); }
  void OnEleven() { log.push_back("eleven"); }
  LRESULT OnFirst(WPARAM w, LPARAM l) {
    log.push_back("first");
    // For wParam 3 and lParam 4 this gives 7.
    return static_cast<LRESULT>(w) + l;
  }
  LRESULT OnFirstAgain(WPARAM, LPARAM) {
    log.push_back("first again");
    return -1;
  }
  void OnTimer(UINT_PTR id) { log.push_back("timer " + std::to_string(id)); }
  LRESULT OnCopyData(HWND from, const COPYDATASTRUCT& data) {
    // Logs the sender, dwData and exactly cbData bytes of lpData; for example, sender 5, dwData 42
    // and the 3 bytes "abc" give "copy 5 42 abc".
    log.push_back("copy " + std::to_string(from) + " " + std::to_string(data.dwData) + " " +
                  std::string(static_cast<const char*>(data.lpData), data.cbData));
    return 1;
  }
  LRESULT OnPing(WPARAM, LPARAM) {
    log.push_back("ping");
    return 7;
  }
};

// A derived class's map comes first; what it does not handle goes to the base class's map.
class DerivedWindow : public MappedWindow<DerivedWindow, BaseWindow> {
 public:
  ~DerivedWindow() override { DestroyWindow(); }
  static const Map& GetMessageMap() {
    static const Map map{Map::OnCommand(10, &DerivedWindow::OnDerivedTen)};
    return map;
  }

 private:
  void OnDerivedTen() { log.push_back("derived ten"); }
};

class MessageMapTest : public testing_support::MachineTest {};

TEST_F(MessageMapTest, FirstMatchingEntryHandlesTheMessage) {
  COPYDATASTRUCT data{42, 3, "abc"};
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<std::string> log;
    LRESULT result;
  };
  // Registering the name in a different case yields the id the map answers to.
  const UINT ping = RegisterWindowMessage("q7testping");
  ASSERT_NE(ping, 0u);
  const Case cases[] = {
      {WM_COMMAND, MAKEWPARAM(11, 0), 0, {"eleven"}, 0},
      {WM_COMMAND, MAKEWPARAM(10, 1), 0, {"ten"}, 0},  // the notification code is not part of the id
      {WM_COMMAND, MAKEWPARAM(12, 0), 0, {}, 0},       // no entry: default handling
      {kFirst, 3, 4, {"first"}, 7},
      {WM_TIMER, 9, 0, {"timer 9"}, 0},
      {WM_COPYDATA, 5, reinterpret_cast<LPARAM>(&data), {"copy 5 42 abc"}, 1},
      {ping, 0, 0, {"ping"}, 7},
      {ping + 1, 0, 0, {}, 0},
      {kUnmapped, 0, 0, {}, 0},
  };
  BaseWindow window;
  ASSERT_TRUE(window.Create("map"));
  for (const auto& c : cases) {
    window.log.clear();
    EXPECT_EQ(window.SendMessage(c.message, c.wParam, c.lParam), c.result) << std::hex << c.message;
    EXPECT_EQ(window.log, c.log) << std::hex << c.message;
  }
}

// Command 10 stops at the derived entry; 11 has no entry there and reaches the base map.
TEST_F(MessageMapTest, DerivedMapComesBeforeTheBaseMap) {
  DerivedWindow window;
  ASSERT_TRUE(window.Create(""));
  window.SendMessage(WM_COMMAND, 10);
  window.SendMessage(WM_COMMAND, 11);
  EXPECT_EQ(window.log, (std::vector<std::string>{"derived ten", "eleven"}));
}

TEST_F(MessageMapTest, CloseByDefaultDestroysTheWindow) {
  std::vector<UINT> seen;
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    seen.push_back(m.message);
    return std::nullopt;
  });
  ASSERT_TRUE(window.Create("closable"));
  HWND hwnd = window.hwnd();
  // Top-level windows are found by title regardless of case.
  EXPECT_EQ(FindWindow("CLOSABLE"), hwnd);
  // With no handler result, the default WM_CLOSE destroys the window and clears the object's
  // handle.
  EXPECT_EQ(SendMessage(hwnd, WM_CLOSE), 0);
  EXPECT_EQ(window.hwnd(), 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindWindow("closable"), 0u);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_CREATE, WM_CLOSE, WM_DESTROY}));
  // The handle is dead: sends return 0 without reaching the object, posts fail.
  EXPECT_EQ(SendMessage(hwnd, WM_APP, 1, 1), 0);
  EXPECT_FALSE(PostMessage(hwnd, WM_APP));
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(MessageMapTest, CreateFailsWhenCreateHandlerRefuses) {
  std::vector<UINT> seen;
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    seen.push_back(m.message);
    // Returning -1 from WM_CREATE makes Create fail; WM_DESTROY still follows, and no handle is
    // kept.
    if (m.message == WM_CREATE) return -1;
    return std::nullopt;
  });
  EXPECT_FALSE(window.Create("refused"));
  EXPECT_EQ(window.hwnd(), 0u);
  EXPECT_EQ(FindWindow("refused"), 0u);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
}

TEST_F(MessageMapTest, ChildWindowsGoWithTheirParentAndAreNotFindable) {
  std::vector<std::string> destroyed;
  auto recorder = [&](const std::string& name) {
    return [&destroyed, name](const MSG& m) -> std::optional<LRESULT> {
      if (m.message == WM_DESTROY) destroyed.push_back(name);
      return std::nullopt;
    };
  };
  ProbeWindow parent(recorder("parent"));
  ProbeWindow child(recorder("child"));
  ASSERT_TRUE(parent.Create("parent title"));
  ASSERT_TRUE(child.Create("child title", parent.hwnd()));
  // A child window cannot be found by its title.
  EXPECT_EQ(FindWindow("child title"), 0u);
  HWND child_hwnd = child.hwnd();
  // Destroying the parent destroys the child too, and the parent receives WM_DESTROY first.
  parent.DestroyWindow();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"parent", "child"}));
  EXPECT_FALSE(IsWindow(child_hwnd));
}

TEST_F(MessageMapTest, AttachedHandleReachesTheRealWindow) {
  ProbeWindow real([](const MSG& m) -> std::optional<LRESULT> {
    if (m.message == WM_APP) return 99;
    return std::nullopt;
  });
  ASSERT_TRUE(real.Create("real"));
  {
    Window temporary;
    // Attach only wraps an existing handle, so sends reach real's handler and Detach hands the
    // same handle back.
    temporary.Attach(FindWindow("real"));
    EXPECT_EQ(temporary.SendMessage(WM_APP), 99);
    EXPECT_EQ(temporary.Detach(), real.hwnd());
  }
  {
    Window forgotten;
    forgotten.Attach(real.hwnd());
  }  // destroying an attached object leaves the window alone
  EXPECT_TRUE(IsWindow(real.hwnd()));
}

TEST_F(MessageMapTest, ThrowingHandlerDoesNotEndTheLoop) {
  std::vector<LPARAM> handled;
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != WM_APP) return std::nullopt;
    if (m.lParam == 1) throw std::runtime_error("handler failed");
    if (m.lParam == 2) throw 17;  // not a std::exception
    handled.push_back(m.lParam);
    return 5;
  });
  ASSERT_TRUE(window.Create(""));
  // A throwing handler makes a sent message return 0.
  EXPECT_EQ(window.SendMessage(WM_APP, 0, 1), 0);
  // Posts 1 and 2 throw, one of them not a std::exception; 3 and 4 are still handled in order, and
  // a later send still returns 5.
  for (LPARAM l : {1, 3, 2, 4}) ASSERT_TRUE(window.PostMessage(WM_APP, 0, l));
  // The window belongs to this thread, so PumpUntil dispatches the posted messages here.
  EXPECT_TRUE(PumpUntil([&] { return handled.size() == 2; }));
  EXPECT_EQ(handled, (std::vector<LPARAM>{3, 4}));
  EXPECT_EQ(window.SendMessage(WM_APP, 0, 6), 5);
}

}  // namespace
