// A person's input given to the model by a program that draws it: applied as automation applies
// it, and refused wherever a person at the screen could not have given it.
#include "framework/backend/screen/person_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "framework/core/send_message.h"
#include "framework/ui/menu.h"
#include "framework/ui/message_box.h"
#include "framework/ui/notify_icon.h"
#include "tests/framework/dialog_fixture.h"
#include "tests/framework/window_thread.h"

namespace framework {
namespace {

using namespace dialog_testing;
using framework_testing::WindowThread;
using Kind = PersonInput::Kind;

// kShowBox is the private message each owner below answers by running something modal inside its
// handler; kGo and kOff are the two menu commands, kOff always grayed.
constexpr UINT kShowBox = WM_APP + 10;
constexpr UINT kGo = 1001;
constexpr UINT kOff = 1002;

// The test dialog with a menu bar (Go, and Off grayed); kShowBox shows a message box it owns,
// which disables it until the box is answered.
class BarDialog : public TestDialog {
 public:
  using TestDialog::TestDialog;

 protected:
  // The bar is set before the base init so it exists once the dialog can take input; Off carries
  // MF_GRAYED, which makes ChooseAGrayedCommand fail.
  bool OnInitDialog() override {
    auto bar = std::make_unique<Menu>();
    bar->items().push_back({"&Go", kGo, 0, nullptr});
    bar->items().push_back({"&Off", kOff, MF_GRAYED, nullptr});
    SetMenu(hwnd(), std::move(bar));
    return TestDialog::OnInitDialog();
  }
  // MessageBox runs inside this handler and its result becomes the message's result, so the
  // dialog's thread stays in the box's loop until the box is answered. On WM_DESTROY the bar is
  // detached before the base handles the message.
  bool OnWndMsg(const MSG& msg, LRESULT& result) override {
    if (msg.message == kShowBox) {
      result = MessageBox(hwnd(), "Sure?", "Box", MB_OK);
      return true;
    }
    if (msg.message == WM_DESTROY) SetMenu(hwnd(), nullptr);
    return TestDialog::OnWndMsg(msg, result);
  }
};

// applied is what ApplyPersonInput must return for the input.
struct InputCase {
  const char* name;
  PersonInput input;  // its window is filled in with the dialog's
  bool applied;
};

// Applied in this order to the one dialog, so effects build up: the tick, the typed text, the
// focus and the move are read back together afterwards, and the later failed focus must not take
// focus from the edit.
const InputCase kDialogCases[] = {
    {"ClickACheckBox", {.kind = Kind::kClick, .control = kCheck}, true},
    {"ClickADisabledButton", {.kind = Kind::kClick, .control = kDisabledButton}, false},
    {"ClickAHiddenCheckBox", {.kind = Kind::kClick, .control = kHiddenCheck}, false},
    {"ClickAControlThatIsNot", {.kind = Kind::kClick, .control = 999}, false},
    {"TypeIntoAnEdit", {.kind = Kind::kType, .control = kPlainEdit, .text = "typed"}, true},
    {"TypeIntoAReadOnlyEdit", {.kind = Kind::kType, .control = kReadOnlyEdit, .text = "x"}, false},
    {"SelectAnItemThatIsNot", {.kind = Kind::kSelect, .control = kPlainList, .index = 3}, false},
    {"FocusAnEdit", {.kind = Kind::kFocus, .control = kPlainEdit}, true},
    {"FocusAHiddenControl", {.kind = Kind::kFocus, .control = kHiddenCheck}, false},
    {"MoveTheWindow", {.kind = Kind::kMove, .x = 40, .y = 30}, true},
    {"ChooseAMenuBarCommand", {.kind = Kind::kMenuCommand, .command = kGo}, true},
    {"ChooseAGrayedCommand", {.kind = Kind::kMenuCommand, .command = kOff}, false},
    {"ChooseACommandTheBarLacks", {.kind = Kind::kMenuCommand, .command = 77}, false},
};

class PersonInputTest : public DialogTest {};

// The dialog runs modally on its own thread; this thread only applies input and inspects.
TEST_F(PersonInputTest, InputIsAppliedOnlyWhereAPersonCouldGiveIt) {
  NotificationLog log;
  ModalThread modal([&log] { return std::make_unique<BarDialog>(&log); });
  const HWND dialog = WaitForTemplate(kTestTemplate);
  ASSERT_NE(dialog, 0u);
  for (const InputCase& c : kDialogCases) {
    SCOPED_TRACE(c.name);
    PersonInput input = c.input;
    input.window = dialog;
    EXPECT_EQ(ApplyPersonInput(input), c.applied);
  }
  // One snapshot checks every accepted case left its mark.
  const auto snapshot = SnapshotWindow(dialog);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(FindControl(*snapshot, kCheck)->checked);
  EXPECT_EQ(FindControl(*snapshot, kPlainEdit)->text, "typed");
  EXPECT_TRUE(FindControl(*snapshot, kPlainEdit)->focused);
  EXPECT_EQ(snapshot->rect.left, 40);
  // The command reaches the dialog asynchronously, so the log is polled instead of read once.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return log.Has(kGo, 0); })) << "the command reaches the dialog";
  // dialog + 1 names no window, so the input is refused.
  EXPECT_FALSE(ApplyPersonInput({.kind = Kind::kClick, .window = dialog + 1, .control = kCheck})) << "no such window";

  // While its message box runs the dialog is disabled: the person can answer the box only.
  PostMessage(dialog, kShowBox);
  const HWND box = WaitForMessageBox();
  ASSERT_NE(box, 0u);
  // Every kind of input to the disabled dialog is refused, whether click, key, close or menu.
  const PersonInput refused[] = {{.kind = Kind::kClick, .window = dialog, .control = kCheck},
                                 {.kind = Kind::kKey, .window = dialog, .key = DialogKey::kEscape},
                                 {.kind = Kind::kClose, .window = dialog},
                                 {.kind = Kind::kMenuCommand, .window = dialog, .command = kGo}};
  for (const PersonInput& input : refused) EXPECT_FALSE(ApplyPersonInput(input)) << static_cast<int>(input.kind);
  // Answering the box ends MessageBox on the dialog's thread, which enables the dialog again.
  EXPECT_TRUE(ApplyPersonInput({.kind = Kind::kClick, .window = box, .control = IDOK}));
  // Retried because the dialog is enabled only after the box's loop returns on the other thread.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return ApplyPersonInput({.kind = Kind::kClick, .window = dialog, .control = kCheck}); }))
      << "the dialog takes input again once the box is answered";

  EXPECT_TRUE(ApplyPersonInput({.kind = Kind::kClose, .window = dialog}));
  EXPECT_EQ(modal.result(), IDCANCEL) << "the close box is the dialog's Cancel";
}

// Each shown popup has its own serial; input naming another serial, a grayed item, or a popup
// already closed is refused.
TEST(PersonInput, APopupIsChosenFromOnlyWhileItIsTheOneOnScreen) {
  std::atomic<UINT> chosen{0};
  auto popup = std::make_shared<Menu>();
  popup->items().push_back({"&Preferences", kGo, 0, nullptr});
  popup->items().push_back({"&Cancel Overrides", kOff, MF_GRAYED, nullptr});
  WindowThread owner([&](const MSG& m) -> std::optional<LRESULT> {
    // TrackPopupMenu blocks inside the handler while the popup is open; the chosen item comes back
    // as WM_COMMAND with the command in LOWORD(wParam).
    if (m.message == kShowBox) return TrackPopupMenu(*popup, 0, 0, 0, m.hwnd);
    if (m.message == WM_COMMAND) chosen = LOWORD(m.wParam);
    return std::nullopt;
  });
  PostMessage(owner.hwnd(), kShowBox);
  ASSERT_TRUE(testing_support::WaitUntil([] { return !OpenPopups().empty(); }));
  // back() is the popup opened most recently, the one this test showed.
  const std::uint64_t serial = OpenPopups().back().serial;

  EXPECT_FALSE(ApplyPersonInput({.kind = Kind::kPopupChoose, .command = kGo, .serial = serial + 1})) << "another popup";
  EXPECT_FALSE(ApplyPersonInput({.kind = Kind::kPopupChoose, .command = kOff, .serial = serial})) << "grayed";
  EXPECT_FALSE(ApplyPersonInput({.kind = Kind::kPopupDismiss, .serial = serial - 1}));
  EXPECT_TRUE(ApplyPersonInput({.kind = Kind::kPopupChoose, .command = kGo, .serial = serial}));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return chosen == kGo; }));
  EXPECT_FALSE(ApplyPersonInput({.kind = Kind::kPopupDismiss, .serial = serial})) << "it is closed";
}

TEST(PersonInput, ATrayIconIsClickedOnlyWhenItIsShown) {
  std::atomic<int> callbacks{0};
  constexpr UINT kCallback = WM_APP + 5;
  WindowThread owner([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message == kCallback) ++callbacks;
    return std::nullopt;
  });
  NOTIFYICONDATA data;
  data.hWnd = owner.hwnd();
  data.uID = 1000;
  data.uFlags = NIF_MESSAGE;
  data.uCallbackMessage = kCallback;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, data));
  // An icon click must match both the icon's owner window and its uID, which is passed in command.
  EXPECT_FALSE(ApplyPersonInput({.kind = Kind::kIconClick, .window = owner.hwnd() + 1, .command = 1000})) << "another owner";
  EXPECT_FALSE(ApplyPersonInput({.kind = Kind::kIconClick, .window = owner.hwnd(), .command = 7})) << "another icon";
  EXPECT_TRUE(ApplyPersonInput({.kind = Kind::kIconClick, .window = owner.hwnd(), .command = 1000, .click = IconClick::kRight}));
  // A right click delivers two callbacks to the owner, one for the press and one for the release.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return callbacks == 2; })) << "down and up";
  Shell_NotifyIcon(NIM_DELETE, data);
}

}  // namespace
}  // namespace framework
