// Dialogs built from a template: geometry, styles, modal and modeless runs on the main thread, on
// a worker thread and under sends from another process, keys, and a person's input to controls.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "framework/ui/combo_box.h"
#include "framework/ui/list_box.h"
#include "framework/ui/ui_input.h"
#include "tests/framework/dialog_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace dialog_testing {
namespace {

// The template is 200 x 120 dialog units in MS Sans Serif 8 (base units 6 x 13), with a caption
// and a modal frame, centred on the 1024 x 768 screen.
TEST_F(DialogTest, TemplateGeometryUsesFixedBaseUnits) {
  // The client size is 200 × 6 / 4 = 300 by 120 × 13 / 8 = 195. The window adds a 3-pixel frame on
  // each side and a 19-pixel caption, giving 306 × 220. Centred, that puts it at (1024 − 306) / 2
  // = 359 and (768 − 220) / 2 = 274.
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.GetClientRect(), (RECT{0, 0, 300, 195}));
  RECT window = dialog.GetWindowRect();
  EXPECT_EQ(window.Width(), 306);
  EXPECT_EQ(window.Height(), 220);
  EXPECT_EQ(window.left, (kScreenWidth - 306) / 2);
  EXPECT_EQ(window.top, (kScreenHeight - 220) / 2);

  // Edit 10 sits at (10, 16) and is 40 x 8 dialog units: (15, 26), 60 x 13 pixels.
  Control* edit = dialog.GetDlgItem(kPlainEdit);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Position(), (RECT{15, 26, 75, 39}));
  RECT on_screen = edit->GetWindowRect();
  // The screen position is the window corner, plus the frame, plus the caption vertically, plus
  // the edit's client offset.
  EXPECT_EQ(on_screen.left, window.left + 3 + 15);
  EXPECT_EQ(on_screen.top, window.top + 3 + 19 + 26);
  // Mapping the screen rectangle back to client coordinates must give the edit's position again.
  ASSERT_TRUE(ScreenToClient(dialog.hwnd(), on_screen));
  EXPECT_EQ(on_screen, edit->Position());
}

// Shrinking the height by 50 keeps the top-left corner, so children placed relative to the client
// area do not move. SWP_SHOWWINDOW also shows the dialog that Create left hidden.
TEST_F(DialogTest, SetWindowPosResizesAndKeepsChildrenInPlace) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  RECT before = dialog.GetWindowRect();
  ASSERT_TRUE(SetWindowPos(dialog.hwnd(), HWND_TOP, before.left, before.top, before.Width(), before.Height() - 50,
                           SWP_SHOWWINDOW));
  RECT after = dialog.GetWindowRect();
  EXPECT_EQ(after, (RECT{before.left, before.top, before.right, before.bottom - 50}));
  EXPECT_TRUE(dialog.IsVisible());
  EXPECT_EQ(dialog.GetDlgItem(kPlainEdit)->Position(), (RECT{15, 26, 75, 39}));
}

// Kind, visibility, enabled state and default come from the template. kHiddenCheck lacks
// WS_VISIBLE, kDisabledButton has WS_DISABLED, and only IDOK has BS_DEFPUSHBUTTON.
TEST_F(DialogTest, ControlsCarryTheirTemplateStyles) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  auto snapshot = SnapshotWindow(dialog.hwnd());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->title, "Test Dialog");
  EXPECT_EQ(snapshot->template_id, kTestTemplate);
  EXPECT_FALSE(snapshot->visible);  // modeless, and the template has no WS_VISIBLE
  EXPECT_FALSE(snapshot->modal);

  struct Expectation {
    int id;
    ControlKind kind;
    bool visible;
    bool enabled;
    bool is_default;
  };
  const Expectation expectations[] = {
      {IDOK, ControlKind::kButton, true, true, true},
      {IDCANCEL, ControlKind::kButton, true, true, false},
      {kPlainEdit, ControlKind::kEdit, true, true, false},
      {kRadioB, ControlKind::kRadioButton, true, true, false},
      {kCheck, ControlKind::kCheckBox, true, true, false},
      {kHiddenCheck, ControlKind::kCheckBox, false, true, false},
      {kDisabledButton, ControlKind::kButton, true, false, false},
      {kSortedList, ControlKind::kListBox, true, true, false},
      {kDropDownList, ControlKind::kComboBox, true, true, false},
      {kTree, ControlKind::kTreeView, true, true, false},
  };
  for (const Expectation& e : expectations) {
    SCOPED_TRACE(e.id);
    const ControlSnapshot* control = FindControl(*snapshot, e.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->kind, e.kind);
    EXPECT_EQ(control->visible, e.visible);
    EXPECT_EQ(control->enabled, e.enabled);
    EXPECT_EQ(control->is_default, e.is_default);
  }
  // The last template entry is the bitmap static, whose image id comes from the fourth field of
  // its template entry.
  EXPECT_EQ(snapshot->controls.back().kind, ControlKind::kStatic);
  EXPECT_EQ(snapshot->controls.back().image_id, 7u);
  // The first enabled tab stop has the focus after initialisation.
  EXPECT_EQ(dialog.GetFocusId(), IDOK);

  // Changes made after Create show up in a newly taken snapshot.
  dialog.ShowWindow(SW_SHOW);
  dialog.GetDlgItem(kHiddenCheck)->ShowWindow(SW_SHOW);
  EnableWindow(dialog.GetDlgItem(kDisabledButton)->hwnd(), true);
  snapshot = SnapshotWindow(dialog.hwnd());
  EXPECT_TRUE(snapshot->visible);
  EXPECT_TRUE(FindControl(*snapshot, kHiddenCheck)->visible);
  EXPECT_TRUE(FindControl(*snapshot, kDisabledButton)->enabled);
}

// Template 9999 is not in the resource table, so Create fails and DoModal returns -1 at once.
TEST_F(DialogTest, MissingTemplateFailsAtOnce) {
  Dialog dialog(9999);
  EXPECT_FALSE(dialog.Create());
  EXPECT_EQ(dialog.DoModal(), -1);
}

// Leaving the scope destroys the window, so the snapshot drops it and input sent to the old handle
// is refused.
TEST_F(DialogTest, DestroyedDialogLeavesTheSnapshot) {
  HWND hwnd = 0;
  {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    hwnd = dialog.hwnd();
    EXPECT_TRUE(SnapshotWindow(hwnd));
  }
  EXPECT_FALSE(SnapshotWindow(hwnd));
  EXPECT_FALSE(ClickControl(hwnd, IDOK));
}

// DoModal runs on the ModalThread worker. The test thread's SendMessage is answered by
// TestDialog::Add with 2 + 3, and the Cancel click ends DoModal with IDCANCEL after BN_CLICKED is
// logged.
TEST_F(DialogTest, ModalOnWorkerThreadEndsWithTheClickedButton) {
  NotificationLog log;
  ModalThread run([&log] { return std::make_unique<TestDialog>(&log); });
  HWND hwnd = WaitForTemplate(kTestTemplate);
  ASSERT_NE(hwnd, 0u);
  auto snapshot = SnapshotWindow(hwnd);
  EXPECT_TRUE(snapshot->modal);
  EXPECT_NE(snapshot->owner_thread, 0u);
  EXPECT_EQ(SendMessage(hwnd, kAdd, 2, 3), 5);
  EXPECT_TRUE(ClickControl(hwnd, IDCANCEL));
  EXPECT_EQ(run.result(), IDCANCEL);
  EXPECT_TRUE(log.Has(IDCANCEL, BN_CLICKED));
  EXPECT_FALSE(SnapshotWindow(hwnd));
}

// One parameter of DialogKeyTest: the key pressed, an optional default button to set, an optional
// button to disable before pressing, and the expected DoModal result.
struct KeyCase {
  const char* name;
  DialogKey key;
  int default_id;  // 0: the template's default (OK)
  int disabled_id;
  std::optional<std::intptr_t> result;  // nullopt: the key is refused
};

class DialogKeyTest : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyTest, KeyGivesTheDefaultOrCancelCommand) {
  const KeyCase& c = GetParam();
  ModalThread run([] { return std::make_unique<TestDialog>(); });
  HWND hwnd = WaitForTemplate(kTestTemplate);
  ASSERT_NE(hwnd, 0u);
  // The dialog's state is changed only when the case asks for it, through a request run on the
  // dialog's own thread.
  if (c.default_id != 0 || c.disabled_id != 0) {
    // Changes to the model happen on its thread: a request through the input message.
    std::function<bool(Dialog&)> setup = [&c](Dialog& d) {
      if (c.default_id != 0) d.SetDefID(c.default_id);
      if (c.disabled_id != 0) d.GetDlgItem(c.disabled_id)->EnableWindow(false);
      return true;
    };
    // setup lives on this stack. It is used while SendMessage waits for the answer, which is 1
    // when the request ran.
    ASSERT_EQ(SendMessage(hwnd, UiInputMessage(), 0, reinterpret_cast<LPARAM>(&setup)), 1);
  }
  // PressKey reports whether the key produced a command. With the default button disabled, Enter
  // is refused and the dialog stays open, so the test ends it with Cancel and the worker's DoModal
  // can return.
  EXPECT_EQ(PressKey(hwnd, c.key), c.result.has_value());
  if (!c.result) {
    EXPECT_TRUE(SnapshotWindow(hwnd));
    ASSERT_TRUE(ClickControl(hwnd, IDCANCEL));
    EXPECT_EQ(run.result(), IDCANCEL);
  } else {
    EXPECT_EQ(run.result(), c.result);
  }
}

// Each case's name becomes its test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(KeyCase{"EnterIsTheDefaultButton", DialogKey::kEnter, 0, 0, IDOK},
                      KeyCase{"EnterFollowsAMovedDefault", DialogKey::kEnter, IDCANCEL, 0, IDCANCEL},
                      KeyCase{"EnterWithDisabledDefaultDoesNothing", DialogKey::kEnter, 0, IDOK, std::nullopt},
                      KeyCase{"EscapeIsCancel", DialogKey::kEscape, 0, 0, IDCANCEL}),
    [](const auto& test) { return std::string(test.param.name); });

// The modal loop on the main thread keeps answering what another process sends to the dialog.
static testing_support::ChildRegistration sender("dialog_sender", [](const std::vector<std::string>& args) {
  // The child process waits for the window whose title is its first argument. It exits 1 if none
  // appears and 2 if kAdd does not answer 20 + 22 = 42. Otherwise it ends the dialog through
  // kFinish with result 77.
  HWND dialog = 0;
  testing_support::WaitUntil([&] { return (dialog = FindWindow(args.at(0))) != 0; });
  if (dialog == 0) return 1;
  if (SendMessage(dialog, kAdd, 20, 22) != 42) return 2;
  SendMessage(dialog, kFinish, 0, 77);
  return 0;
});

class CrossProcessDialogTest : public DialogTest {
 protected:
  testing_support::TempMachine machine_;
};

// DoModal runs on the main thread and must answer the child's sends. Only then does the child's
// kAdd get 42 and its kFinish end the dialog with 77, and the child's exit code 0 confirms both
// steps.
TEST_F(CrossProcessDialogTest, ModalOnMainThreadAnswersAnotherProcess) {
  auto child = testing_support::SpawnChild("dialog_sender", {"Test Dialog"});
  TestDialog dialog;
  EXPECT_EQ(dialog.DoModal(), 77);
  EXPECT_EQ(child.Wait(), 0);
}

// Each test runs a logging TestDialog modally on a worker. It reaches the dialog only through
// snapshots, input helpers and requests run on the dialog's thread.
class DialogInputTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    run_.emplace([this] { return std::make_unique<TestDialog>(&log_); });
    hwnd_ = WaitForTemplate(kTestTemplate);
    ASSERT_NE(hwnd_, 0u);
  }
  void TearDown() override {
    // Cancel must come first. reset destroys the ModalThread, whose destructor waits for DoModal,
    // and without Cancel it would wait on a dialog that nothing ends.
    ClickControl(hwnd_, IDCANCEL);
    run_.reset();
    DialogTest::TearDown();
  }
  // Runs `change` on the dialog's thread.
  void OnDialogThread(std::function<void(Dialog&)> change) {
    // change is captured by reference. It stays alive because SendMessage returns only after the
    // request's answer.
    std::function<bool(Dialog&)> request = [&change](Dialog& d) {
      change(d);
      return true;
    };
    ASSERT_EQ(SendMessage(hwnd_, UiInputMessage(), 0, reinterpret_cast<LPARAM>(&request)), 1);
  }
  // A missing window or control gives an empty snapshot, so the expectations fail instead of
  // dereferencing null.
  ControlSnapshot Shown(int id) {
    auto snapshot = SnapshotWindow(hwnd_);
    const ControlSnapshot* control = snapshot ? FindControl(*snapshot, id) : nullptr;
    return control ? *control : ControlSnapshot{};
  }

  NotificationLog log_;
  std::optional<ModalThread> run_;
  HWND hwnd_ = 0;
};

TEST_F(DialogInputTest, TypingFollowsEditStyles) {
  struct Case {
    int id;
    std::string text;
    bool accepted;
    std::string shown;
  };
  // ES_NUMBER refuses, as a whole, any text with a non-digit, a minus sign included, and keeps the
  // old 0123. The read-only edit keeps fixed, and the password edit shows one asterisk per
  // character.
  const Case cases[] = {
      {kPlainEdit, "abc 12", true, "abc 12"},
      {kDigitsEdit, "0123", true, "0123"},
      {kDigitsEdit, "12a", false, "0123"},  // refused whole: the text stays
      {kDigitsEdit, "-5", false, "0123"},
      {kReadOnlyEdit, "other", false, "fixed"},
      {kPasswordEdit, "secret", true, "******"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SetControlText(hwnd_, c.id, c.text), c.accepted);
    EXPECT_EQ(Shown(c.id).text, c.shown);
  }
  // The log is filled on the dialog's thread, so the test waits for the entry. The refused
  // read-only edit never reports EN_CHANGE.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return log_.Has(kPlainEdit, EN_CHANGE); }));
  EXPECT_FALSE(log_.Has(kReadOnlyEdit, EN_CHANGE));
  std::string password;
  OnDialogThread([&](Dialog& d) { password = d.GetDlgItemText(kPasswordEdit); });
  EXPECT_EQ(password, "secret");  // the program reads the real text
}

// kRadioA and kRadioC each start a WS_GROUP group. So clicking kRadioB unchecks kRadioA, while
// kRadioC in the other group stays checked.
TEST_F(DialogInputTest, RadioButtonsCheckOneOfTheirGroup) {
  EXPECT_TRUE(ClickControl(hwnd_, kRadioA));
  EXPECT_TRUE(ClickControl(hwnd_, kRadioC));
  EXPECT_TRUE(ClickControl(hwnd_, kRadioB));
  EXPECT_FALSE(Shown(kRadioA).checked);
  EXPECT_TRUE(Shown(kRadioB).checked);
  EXPECT_TRUE(Shown(kRadioC).checked);  // another group
  EXPECT_FALSE(Shown(kRadioD).checked);
  // Unchecking a radio directly is refused; checking kRadioA is what clears kRadioB.
  EXPECT_FALSE(CheckControl(hwnd_, kRadioB, false));  // only another button unchecks it
  EXPECT_TRUE(CheckControl(hwnd_, kRadioA, true));
  EXPECT_FALSE(Shown(kRadioB).checked);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return log_.Has(kRadioB, BN_CLICKED); }));
}

TEST_F(DialogInputTest, CheckBoxToggles) {
  EXPECT_TRUE(ClickControl(hwnd_, kCheck));
  EXPECT_TRUE(Shown(kCheck).checked);
  // CheckControl to the state the box already has succeeds without a click.
  EXPECT_TRUE(CheckControl(hwnd_, kCheck, true));  // already so: no click
  EXPECT_TRUE(Shown(kCheck).checked);
  EXPECT_TRUE(CheckControl(hwnd_, kCheck, false));
  EXPECT_FALSE(Shown(kCheck).checked);
}

// Clicks fail on a hidden control, a disabled one, an id not in the template and an edit, which
// cannot be clicked. Text typed into a disabled edit fails too.
TEST_F(DialogInputTest, HiddenAndDisabledControlsRefuseInput) {
  EXPECT_FALSE(ClickControl(hwnd_, kHiddenCheck));
  EXPECT_FALSE(Shown(kHiddenCheck).checked);
  EXPECT_FALSE(ClickControl(hwnd_, kDisabledButton));
  EXPECT_FALSE(ClickControl(hwnd_, 4242));
  EXPECT_FALSE(ClickControl(hwnd_, kPlainEdit));
  OnDialogThread([](Dialog& d) { d.GetDlgItem(kPlainEdit)->EnableWindow(false); });
  EXPECT_FALSE(SetControlText(hwnd_, kPlainEdit, "x"));
}

// LBS_SORT compares without case and keeps equal items in insertion order, so Apple, added before
// apple, stays first. The plain list keeps insertion order.
TEST_F(DialogInputTest, SortedListBoxOrdersWithoutCase) {
  OnDialogThread([](Dialog& d) {
    for (auto* id : {"pear", "Apple", "banana", "apple"}) {
      d.GetDlgItemAs<ListBox>(kSortedList)->AddString(id);
      d.GetDlgItemAs<ListBox>(kPlainList)->AddString(id);
    }
  });
  EXPECT_EQ(Shown(kSortedList).items, (std::vector<std::string>{"Apple", "apple", "banana", "pear"}));
  EXPECT_EQ(Shown(kPlainList).items, (std::vector<std::string>{"pear", "Apple", "banana", "apple"}));

  // Selection by text also ignores case and finds banana at index 2.
  EXPECT_TRUE(SelectItem(hwnd_, kSortedList, "BANANA"));
  EXPECT_EQ(Shown(kSortedList).selection, 2);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return log_.Has(kSortedList, LBN_SELCHANGE); }));
  // An item added before the selection moves it along.
  OnDialogThread([](Dialog& d) { d.GetDlgItemAs<ListBox>(kSortedList)->AddString("aardvark"); });
  // aardvark sorts to index 0, which moves banana and its selection to index 3.
  EXPECT_EQ(Shown(kSortedList).selection, 3);
  // Index 9 is past the five items, and cherry is not in the list.
  EXPECT_FALSE(SelectItem(hwnd_, kSortedList, 9));
  EXPECT_FALSE(SelectItem(hwnd_, kSortedList, "cherry"));
}

TEST_F(DialogInputTest, DropDownListShowsTheSelectedItem) {
  OnDialogThread([](Dialog& d) {
    auto* combo = d.GetDlgItemAs<ComboBox>(kDropDownList);
    combo->AddString("zed");
    combo->AddString("alpha");  // not sorted: no CBS_SORT
  });
  // A CBS_DROPDOWNLIST combo takes no typed text, so it shows nothing until an item is selected;
  // selecting index 1 then shows alpha.
  EXPECT_FALSE(SetControlText(hwnd_, kDropDownList, "typed"));
  EXPECT_EQ(Shown(kDropDownList).text, "");
  EXPECT_TRUE(SelectItem(hwnd_, kDropDownList, 1));
  EXPECT_EQ(Shown(kDropDownList).text, "alpha");
  EXPECT_EQ(Shown(kDropDownList).items, (std::vector<std::string>{"zed", "alpha"}));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return log_.Has(kDropDownList, CBN_SELCHANGE); }));
}

}  // namespace
}  // namespace dialog_testing
