/*
 * Tests the emulated notification area: adding, changing and deleting icons, tip handling,
 * simulated clicks, the TaskbarCreated broadcast and cleanup after an owner dies. IconOwner runs a
 * window on its own thread and records, under a mutex, the callbacks it receives, while the test
 * thread reads them through locked getters. TearDown deletes whatever icons remain, so one test's
 * icons do not carry into the next.
 */
#include "framework/ui/notify_icon.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>

#include "framework/core/registered_message.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace framework {
namespace {

using framework_testing::WindowThread;

constexpr UINT kCallback = WM_APP + 5;

// Builds a record with message, icon and tip flags; strncpy copies at most one byte less than the
// tip field holds.
NOTIFYICONDATA Record(HWND owner, UINT id = 1000, const char* tip = "Halvex Active") {
  NOTIFYICONDATA data;
  data.hWnd = owner;
  data.uID = id;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kCallback;
  data.hIcon = 1015;
  std::strncpy(data.szTip, tip, sizeof data.szTip - 1);
  return data;
}

// Records, on the owner thread, the callbacks and the thread they arrived on.
class IconOwner {
 public:
  IconOwner()
      : thread_([this](const MSG& m) -> std::optional<LRESULT> {
          std::lock_guard lock(mutex_);
          if (m.message == kCallback) {
            received_.push_back({m.wParam, m.lParam});
            on_owner_thread_ = on_owner_thread_ && std::this_thread::get_id() == thread_.id();
          }
          // RegisterWindowMessage gives the same id for the same name, so each call can be
          // compared with the incoming message.
          if (m.message == RegisterWindowMessage("TaskbarCreated")) ++taskbar_created_;
          return std::nullopt;
        }) {}
  HWND hwnd() const { return thread_.hwnd(); }
  std::vector<std::pair<WPARAM, LPARAM>> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int TaskbarCreatedCount() {
    std::lock_guard lock(mutex_);
    return taskbar_created_;
  }
  bool OnOwnerThread() {
    std::lock_guard lock(mutex_);
    return on_owner_thread_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<WPARAM, LPARAM>> received_;
  int taskbar_created_ = 0;
  bool on_owner_thread_ = true;
  // Declared last, so it is constructed after, and destroyed before, the members its handler uses.
  WindowThread thread_;
};

class NotifyIconTest : public testing_support::MachineTest {
 protected:
  void TearDown() override {
    for (const NotifyIcon& icon : NotifyIcons()) {
      NOTIFYICONDATA data;
      data.hWnd = icon.owner;
      data.uID = icon.id;
      Shell_NotifyIcon(NIM_DELETE, data);
    }
  }
};

TEST_F(NotifyIconTest, AddModifyDeleteFollowTheShellRules) {
  IconOwner owner;
  // Modify and delete both fail for an icon that was never added.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Record(owner.hwnd())));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, Record(owner.hwnd())));
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Record(owner.hwnd())));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Record(owner.hwnd()))) << "adding an icon that is shown fails";
  auto icons = NotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].owner, owner.hwnd());
  EXPECT_EQ(icons[0].id, 1000u);
  EXPECT_EQ(icons[0].callback_message, kCallback);
  EXPECT_EQ(icons[0].icon, 1015u);
  EXPECT_EQ(icons[0].tip, "Halvex Active");

  // Only the fields named by the flags change.
  NOTIFYICONDATA tip_only = Record(owner.hwnd(), 1000, "Other");
  // Only NIF_TIP is set, so the new hIcon of 7 is ignored and the icon stays 1015.
  tip_only.uFlags = NIF_TIP;
  tip_only.hIcon = 7;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, tip_only));
  icons = NotifyIcons();
  EXPECT_EQ(icons[0].tip, "Other");
  EXPECT_EQ(icons[0].icon, 1015u);

  ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, Record(owner.hwnd())));
  EXPECT_TRUE(NotifyIcons().empty());
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Record(0))) << "an icon needs a live owner";
}

TEST_F(NotifyIconTest, TipWithoutTerminatorIsCutAtSixtyThreeCharacters) {
  IconOwner owner;
  NOTIFYICONDATA data = Record(owner.hwnd());
  // Fills the tip field with no terminator; the stored tip keeps 63 of those characters.
  std::memset(data.szTip, 'x', sizeof data.szTip);
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, data));
  EXPECT_EQ(NotifyIcons()[0].tip, std::string(63, 'x'));
}

TEST_F(NotifyIconTest, ClicksArriveAsCallbackSequencesOnTheOwnerThread) {
  struct Case {
    IconClick click;
    std::vector<LPARAM> messages;
  } cases[] = {
      {IconClick::kLeft, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {IconClick::kRight, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {IconClick::kDouble, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
  };
  // Each case gets a fresh owner, so Received starts empty; wParam carries the icon id and lParam
  // the mouse message.
  for (const Case& c : cases) {
    IconOwner owner;
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Record(owner.hwnd(), 1000)));
    ASSERT_EQ(ClickNotifyIcon(c.click, 1000), IconClickResult::kDelivered);
    // Callbacks arrive asynchronously on the owner thread, so the test waits for at least the
    // expected count.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return owner.Received().size() >= c.messages.size(); }));
    std::vector<LPARAM> got;
    for (auto [wparam, lparam] : owner.Received()) {
      EXPECT_EQ(wparam, 1000u);
      got.push_back(lparam);
    }
    EXPECT_EQ(got, c.messages);
    EXPECT_TRUE(owner.OnOwnerThread());
    Shell_NotifyIcon(NIM_DELETE, Record(owner.hwnd()));
  }
}

TEST_F(NotifyIconTest, ClickNeedsAnIconWithACallback) {
  IconOwner owner;
  EXPECT_EQ(ClickNotifyIcon(IconClick::kLeft), IconClickResult::kNoIcon);
  NOTIFYICONDATA silent = Record(owner.hwnd(), 5);
  silent.uFlags = NIF_ICON;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, silent));
  // An icon added without NIF_MESSAGE has no callback to click; an unknown id counts as no icon.
  EXPECT_EQ(ClickNotifyIcon(IconClick::kLeft, 5), IconClickResult::kNoCallback);
  EXPECT_EQ(ClickNotifyIcon(IconClick::kLeft, 6), IconClickResult::kNoIcon);
}

TEST_F(NotifyIconTest, TaskbarCreatedReachesEveryTopLevelWindowAndForgetsTheIcons) {
  IconOwner first, second;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Record(first.hwnd())));
  // Every top-level window is counted, so the result is at least the two owners; the second gets
  // the message even though it owns no icon.
  EXPECT_GE(SimulateTaskbarCreated(), 2);
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return first.TaskbarCreatedCount() == 1 && second.TaskbarCreatedCount() == 1; }));
  // The broadcast empties the icon list, which is why adding the same icon works again.
  EXPECT_TRUE(NotifyIcons().empty());
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, Record(first.hwnd()))) << "the icon can be added again";
}

TEST_F(NotifyIconTest, IconsOfADestroyedOwnerAreDropped) {
  {
    IconOwner owner;
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Record(owner.hwnd())));
  }
  // Destroying the owner removes its icon, so nothing is left to click.
  EXPECT_TRUE(NotifyIcons().empty());
  EXPECT_EQ(ClickNotifyIcon(IconClick::kLeft), IconClickResult::kNoIcon);
}

}  // namespace
}  // namespace framework
