/*
 * Checks the menu model loaded from a resource table and the popup tracking built on it. The model
 * tests cover popups by position, default items, enable and check results, and lookup by key. The
 * tracked tests start an owner window thread that blocks in TrackPopupMenu while the test thread
 * chooses or dismisses through OpenPopups, ChoosePopupItem and DismissPopup. Finish must run
 * before the owner's results are read.
 */
#include "framework/ui/menu.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "framework/core/resource_module.h"
#include "tests/framework/shell_ui_resources.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace framework {
namespace {

using namespace shell_ui_testing;
using framework_testing::WindowThread;

// Built on the first call and reused by every test; table is declared first, so it exists before
// module is constructed from it.
const ResourceModule& Module() {
  static const Q7ResourceTable table = Table();
  static const ResourceModule module(table, "shell.dll");
  return module;
}

TEST(MenuModel, PopupsByPositionKeepTheTemplateItemsAndState) {
  auto menu = LoadMenu(Module(), kContextMenu);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->GetMenuItemCount(), 2);
  Menu* logged_out = menu->GetSubMenu(0);
  Menu* override_popup = menu->GetSubMenu(1);
  ASSERT_TRUE(logged_out && override_popup);
  EXPECT_EQ(logged_out->GetMenuItemID(2), kLogin);
  EXPECT_EQ(override_popup->GetMenuState(kCancelOverrides, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_TRUE(logged_out->items()[1].IsSeparator());
  // There are only two popups, so index 2 gives null, as does position 0 of the first popup, which
  // is a plain item.
  EXPECT_EQ(menu->GetSubMenu(2), nullptr);
  EXPECT_EQ(logged_out->GetSubMenu(0), nullptr);
  EXPECT_EQ(LoadMenu(Module(), 999), nullptr);
}

TEST(MenuModel, DefaultItemIsUniqueAndSetByPositionOrCommand) {
  auto menu = LoadMenu(Module(), kContextMenu);
  Menu& popup = *menu->GetSubMenu(0);
  EXPECT_EQ(popup.GetDefaultItem(), -1);
  ASSERT_TRUE(popup.SetDefaultItem(0, true));
  EXPECT_EQ(popup.GetDefaultItem(), 0);
  // The flag tells a position (true) from a command. By command, kLogin sits at position 2, and
  // the old default loses its MFS_DEFAULT bit.
  ASSERT_TRUE(popup.SetDefaultItem(kLogin, false));
  EXPECT_EQ(popup.GetDefaultItem(), 2);
  EXPECT_EQ(popup.GetMenuState(0, MF_BYPOSITION) & MFS_DEFAULT, 0u);
  // An out-of-range position fails and keeps the default at 2; kNoMenuItem then clears it.
  EXPECT_FALSE(popup.SetDefaultItem(7, true));
  EXPECT_EQ(popup.GetDefaultItem(), 2);
  ASSERT_TRUE(popup.SetDefaultItem(kNoMenuItem, true));
  EXPECT_EQ(popup.GetDefaultItem(), -1);
}

TEST(MenuModel, EnableAndCheckReturnThePreviousStateAndReachNestedPopups) {
  auto bar = LoadMenu(Module(), kMenuBar);
  ASSERT_TRUE(bar);
  // The debug commands sit two popups deep; by command they are found from the bar.
  EXPECT_EQ(bar->EnableMenuItem(kStartDebug, MF_GRAYED | MF_DISABLED), MF_ENABLED);
  // Each call returns the state before the change; once kStopDebug is enabled, its state reads 0.
  EXPECT_EQ(bar->EnableMenuItem(kStopDebug, MF_ENABLED), MF_GRAYED | MF_DISABLED);
  EXPECT_EQ(bar->GetMenuState(kStartDebug, MF_BYCOMMAND), MF_GRAYED | MF_DISABLED);
  EXPECT_EQ(bar->GetMenuState(kStopDebug, MF_BYCOMMAND), 0u);
  EXPECT_EQ(bar->CheckMenuItem(kStopDebug, MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(bar->CheckMenuItem(kStopDebug, MF_UNCHECKED), MF_CHECKED);
  // An unknown command, or a position the bar does not have, returns kNoMenuItem instead of a
  // state.
  EXPECT_EQ(bar->EnableMenuItem(12345, MF_GRAYED), kNoMenuItem);
  EXPECT_EQ(bar->CheckMenuItem(5, MF_BYPOSITION | MF_CHECKED), kNoMenuItem);
}

TEST(MenuModel, ItemsAreNamedByTextWithoutAccessMarksOrByCommandId) {
  auto bar = LoadMenu(Module(), kMenuBar);
  struct Case {
    const char* key;
    unsigned expected;  // 0: no item
  } cases[] = {{"Stop Debug", kStopDebug}, {"st&op debug", kStopDebug}, {"32787", kStartDebug},
               {"Debug", 0} /* a popup is not a command */, {"", 0}, {"Stop", 0}, {"99", 0}};
  // Keys match item text ignoring case and '&', or a decimal command id. A popup's text and the
  // empty, partial and unknown keys match nothing, which the expected 0 stands for.
  for (const Case& c : cases) {
    const MenuItem* item = FindMenuItem(*bar, c.key);
    EXPECT_EQ(item ? item->id : 0u, c.expected) << c.key;
  }
}

// The owner thread tracks the popup; the test thread plays the person.
class TrackedPopupTest : public testing_support::MachineTest {
 protected:
  // The owner's handler loads the menu and blocks in TrackPopupMenu until the popup closes, so
  // tracked_ and returned_ are set only afterwards. popup_ and the flags travel in wParam and
  // lParam, so popup_ must be set before the call. Track returns once a popup is listed, so the
  // caller can drive it at once.
  void Track(UINT flags) {
    owner_ = std::make_unique<WindowThread>([this](const MSG& m) -> std::optional<LRESULT> {
      if (m.message == WM_APP + 1) {
        auto menu = LoadMenu(Module(), kContextMenu);
        returned_ = TrackPopupMenu(*menu->GetSubMenu(static_cast<int>(m.wParam)), static_cast<UINT>(m.lParam),
                                   0, 0, m.hwnd);
        tracked_ = true;
        return 0;
      }
      if (m.message == WM_COMMAND) commands_.push_back(LOWORD(m.wParam));
      return std::nullopt;
    });
    PostMessage(owner_->hwnd(), WM_APP + 1, popup_, flags);
    ASSERT_TRUE(testing_support::WaitUntil([] { return !OpenPopups().empty(); }));
  }
  // Stops the owner thread, so that everything it posted itself has been handled.
  void Finish() {
    // Waiting for tracked_ first makes returned_ final before the thread stops.
    ASSERT_TRUE(testing_support::WaitUntil([this] { return tracked_.load(); }));
    owner_->Stop();
  }

  WPARAM popup_ = 0;
  std::unique_ptr<WindowThread> owner_;
  // Written on the owner thread and read on the test thread, hence atomic; commands_ is read only
  // after Finish has stopped that thread.
  std::atomic<bool> tracked_ = false;
  std::atomic<UINT> returned_ = 0;
  std::vector<UINT> commands_;
};

TEST_F(TrackedPopupTest, ChosenItemArrivesAsCommandAtTheOwner) {
  Track(0);
  auto open = OpenPopups();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].owner, owner_->hwnd());
  EXPECT_EQ(open[0].menu->GetMenuItemID(2), kLogin);
  EXPECT_EQ(ChoosePopupItem("Login"), ChooseResult::kChosen);
  Finish();
  // Without TPM_RETURNCMD the call returns 1 and the choice reaches the owner as WM_COMMAND.
  EXPECT_EQ(returned_, 1u);
  EXPECT_EQ(commands_, std::vector<UINT>{kLogin});
  EXPECT_TRUE(OpenPopups().empty());
}

TEST_F(TrackedPopupTest, ReturnCmdGivesTheCommandWithoutPostingIt) {
  Track(TPM_RETURNCMD);
  EXPECT_EQ(ChoosePopupItem(std::to_string(kPreferences)), ChooseResult::kChosen);
  Finish();
  EXPECT_EQ(returned_, kPreferences);
  EXPECT_TRUE(commands_.empty());
}

TEST_F(TrackedPopupTest, GrayedOrMissingItemsAreRefusedAndDismissSendsNothing) {
  popup_ = 1;
  Track(0);
  // Popup 1 has the grayed Cancel Overrides and no Logout, and neither refusal closes it.
  // Dismissing returns 0 without posting a command, and afterwards no popup remains for either
  // helper.
  EXPECT_EQ(ChoosePopupItem("Cancel Overrides"), ChooseResult::kDisabled);
  EXPECT_EQ(ChoosePopupItem("Logout"), ChooseResult::kNoItem);
  EXPECT_EQ(OpenPopups().size(), 1u);
  EXPECT_TRUE(DismissPopup());
  Finish();
  EXPECT_EQ(returned_, 0u);
  EXPECT_TRUE(commands_.empty());
  EXPECT_FALSE(DismissPopup());
  EXPECT_EQ(ChoosePopupItem("Login"), ChooseResult::kNoPopup);
}

}  // namespace
}  // namespace framework
