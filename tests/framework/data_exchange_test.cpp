// Data exchange: members to controls and back, and validation that refuses with the framework's
// standard messages and keeps the dialog open.
#include <gtest/gtest.h>

#include <string>

#include "framework/ui/button.h"
#include "framework/ui/data_exchange.h"
#include "framework/ui/list_box.h"
#include "framework/ui/message_box.h"
#include "framework/ui/ui_input.h"
#include "tests/framework/dialog_fixture.h"

namespace dialog_testing {
namespace {

// Binds each public member to a control of the test template, and the starting values are what
// Create must show. For example, scope 1 checks kRadioB, the second button of the A–B group.
class BindingDialog : public Dialog {
 public:
  BindingDialog() : Dialog(kTestTemplate) {}

  std::string name = "bob";
  int count = 3;
  float duration = 15.0f;
  int scope = 1;
  int unit = 0;
  int save = BST_CHECKED;
  ListBox* list = nullptr;

 protected:
  // The order matters. The range check follows the duration exchange, and a failed exchange or
  // check stops the call. So ExchangeControl on the last line runs only when every earlier step
  // passed, and the tests see this through list.
  void DoDataExchange(DataExchange& dx) override {
    ExchangeText(dx, kPlainEdit, name);
    ExchangeText(dx, kDigitsEdit, count);
    // scope is the index of the checked button within the group that starts at kRadioA, and -1
    // when none is checked.
    ExchangeRadio(dx, kRadioA, scope);
    ExchangeRadio(dx, kRadioC, unit);
    ExchangeCheck(dx, kCheck, save);
    ExchangeText(dx, kNumberEdit, duration);
    ValidateRange(dx, duration, 1.0f, 60.0f);
    ExchangeControl(dx, kSortedList, list);
  }
};

// Answers every message box with OK and keeps what it showed.
class ShownMessages {
 public:
  // Installs an answer that records each box and returns IDOK. It keeps the earlier answer so the
  // destructor can put it back when the object leaves scope.
  ShownMessages() {
    previous_ = SetMessageBoxAutoAnswer([this](const WindowSnapshot& box) {
      boxes.push_back(box);
      return std::optional<int>(IDOK);
    });
  }
  ~ShownMessages() { SetMessageBoxAutoAnswer(previous_); }
  std::vector<WindowSnapshot> boxes;

 private:
  MessageBoxAutoAnswer previous_;
};

TEST_F(DialogTest, ExchangeFillsControlsThenReadsThemBack) {
  BindingDialog dialog;
  ASSERT_TRUE(dialog.Create());  // initialisation fills the controls
  EXPECT_EQ(dialog.GetDlgItemText(kPlainEdit), "bob");
  EXPECT_EQ(dialog.GetDlgItemText(kDigitsEdit), "3");
  EXPECT_EQ(dialog.GetDlgItemText(kNumberEdit), "15");
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioA), BST_UNCHECKED);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioB), BST_CHECKED);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioC), BST_CHECKED);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kCheck), BST_CHECKED);
  EXPECT_EQ(dialog.list, dialog.GetDlgItem(kSortedList));

  dialog.SetDlgItemText(kPlainEdit, "carol");
  // The spaces around the digits are accepted, and the integer exchange reads 42.
  dialog.SetDlgItemText(kDigitsEdit, " 42 ");
  dialog.SetDlgItemText(kNumberEdit, "7.5");
  // kRadioA is index 0 of its group, so scope becomes 0. kRadioD on the next line is index 1 of
  // the C–D group, so unit becomes 1.
  dialog.CheckRadioButton(kRadioA, kRadioB, kRadioA);
  dialog.CheckRadioButton(kRadioC, kRadioD, kRadioD);
  dialog.CheckDlgButton(kCheck, BST_UNCHECKED);
  ASSERT_TRUE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.name, "carol");
  EXPECT_EQ(dialog.count, 42);
  EXPECT_FLOAT_EQ(dialog.duration, 7.5f);
  EXPECT_EQ(dialog.scope, 0);
  EXPECT_EQ(dialog.unit, 1);
  EXPECT_EQ(dialog.save, BST_UNCHECKED);

  // No radio button checked reads as -1.
  dialog.CheckRadioButton(kRadioA, kRadioB, 0);
  ASSERT_TRUE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.scope, -1);
}

// Each text goes through a fresh dialog. The bounds 1 and 60 are inclusive and 60.5 fails the
// range, while empty text, letters or trailing characters fail parsing with the plain number
// message.
TEST_F(DialogTest, DurationValidationRefusesOutsideOneToSixty) {
  struct Case {
    std::string text;
    bool accepted;
    float value;          // when accepted
    std::string message;  // when refused
  };
  // The resource string's %1 and %2 are filled with the bounds 1 and 60.
  const std::string range = "Please enter a number between 1 and 60.";
  const Case cases[] = {
      {"0", false, 0, range},       {"61", false, 0, range},
      {"1", true, 1.0f, ""},        {"60", true, 60.0f, ""},
      {"60.5", false, 0, range},    {"-3", false, 0, range},
      {"", false, 0, "Please enter a number."},
      {"abc", false, 0, "Please enter a number."},
      {"12x", false, 0, "Please enter a number."},
      {" 30 ", true, 30.0f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    BindingDialog dialog;
    ASSERT_TRUE(dialog.Create());
    // Created after Create, so only the box raised by UpdateData is counted.
    ShownMessages shown;
    dialog.SetDlgItemText(kNumberEdit, c.text);
    // Cleared so the check below can tell whether ExchangeControl ran on this call.
    dialog.list = nullptr;
    EXPECT_EQ(dialog.UpdateData(true), c.accepted);
    if (c.accepted) {
      EXPECT_FLOAT_EQ(dialog.duration, c.value);
      EXPECT_TRUE(shown.boxes.empty());
      continue;
    }
    ASSERT_EQ(shown.boxes.size(), 1u);
    EXPECT_EQ(shown.boxes[0].message, c.message);
    EXPECT_EQ(shown.boxes[0].icon, "warning");
    // On refusal the focus moves to the edit whose value failed.
    EXPECT_EQ(dialog.GetFocusId(), kNumberEdit);
    // Exchanges after the failure did not run: the bound list stays unbound.
    EXPECT_EQ(dialog.list, nullptr);
  }
}

TEST_F(DialogTest, IntegerThatIsNotANumberIsRefused) {
  BindingDialog dialog;
  ASSERT_TRUE(dialog.Create());
  ShownMessages shown;
  // The text is all digits but beyond the range of int, so the integer message is shown and count
  // keeps its value 3.
  dialog.SetDlgItemText(kDigitsEdit, "99999999999");
  EXPECT_FALSE(dialog.UpdateData(true));
  ASSERT_EQ(shown.boxes.size(), 1u);
  EXPECT_EQ(shown.boxes[0].message, "Please enter an integer.");
  EXPECT_EQ(dialog.count, 3);
  EXPECT_EQ(dialog.GetFocusId(), kDigitsEdit);
}

// The person's path: OK with a bad value shows the message, which must be answered, and the dialog
// stays open until a valid value is given.
TEST_F(DialogTest, RefusedValueKeepsTheModalDialogOpen) {
  // Shared so the test can still read duration after the worker's DoModal has returned.
  auto dialog = std::make_shared<BindingDialog>();
  ModalThread run([dialog] { return dialog; });
  HWND hwnd = WaitForTemplate(kTestTemplate);
  ASSERT_NE(hwnd, 0u);

  ASSERT_TRUE(SetControlText(hwnd, kNumberEdit, "61"));
  // Enter triggers the default OK button, which runs the exchange, and 61 is refused.
  ASSERT_TRUE(PressKey(hwnd, DialogKey::kEnter));
  HWND box = WaitForMessageBox();
  ASSERT_NE(box, 0u);
  EXPECT_EQ(SnapshotWindow(box)->message, "Please enter a number between 1 and 60.");
  ASSERT_TRUE(AnswerMessageBox(box, IDOK));
  // The test waits for the box to close before it checks the dialog or types into it again.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !SnapshotWindow(box); }));
  EXPECT_TRUE(SnapshotWindow(hwnd));

  ASSERT_TRUE(SetControlText(hwnd, kNumberEdit, "60"));
  ASSERT_TRUE(PressKey(hwnd, DialogKey::kEnter));
  // 60 is the inclusive upper bound, so OK now ends the dialog with IDOK.
  EXPECT_EQ(run.result(), IDOK);
  EXPECT_FLOAT_EQ(dialog->duration, 60.0f);
}

TEST_F(DialogTest, MissingBoundControlFailsTheExchange) {
  struct WrongDialog : Dialog {
    WrongDialog() : Dialog(kTestTemplate) {}
    std::string value;
    // Id 4242 is not in the template, so every exchange of this dialog fails.
    void DoDataExchange(DataExchange& dx) override { ExchangeText(dx, 4242, value); }
  } dialog;
  // Installed before Create so the failure during initialisation is counted too; Create itself
  // still succeeds.
  ShownMessages shown;
  ASSERT_TRUE(dialog.Create());
  EXPECT_FALSE(dialog.UpdateData(true));
  EXPECT_EQ(shown.boxes.size(), 2u);  // once at initialisation, once now
}

}  // namespace
}  // namespace dialog_testing
