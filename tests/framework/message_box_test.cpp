// Message boxes: answered from another thread, keys per button set, the framework's own box, and
// the auto-answer hook.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/ui/message_box.h"
#include "framework/ui/ui_input.h"
#include "tests/framework/dialog_fixture.h"

namespace dialog_testing {
namespace {

// Keeps the snapshot's order of buttons; KeysFollowTheButtons takes the last one from it.
std::vector<int> ButtonIds(const WindowSnapshot& box) {
  std::vector<int> ids;
  for (const ControlSnapshot& control : box.controls) {
    if (control.kind == ControlKind::kButton) ids.push_back(control.id);
  }
  return ids;
}

TEST(MessageBoxTest, AnsweredFromAnotherThread) {
  // MessageBox blocks until answered, so it runs on an async thread while this one inspects and
  // answers it.
  auto answer = std::async(std::launch::async,
                           [] { return MessageBox(0, "Proceed?\nReally?", "Confirm", MB_YESNO | MB_ICONQUESTION); });
  HWND box = WaitForMessageBox();
  ASSERT_NE(box, 0u);
  auto snapshot = SnapshotWindow(box);
  EXPECT_EQ(snapshot->kind, WindowKind::kMessageBox);
  EXPECT_TRUE(snapshot->modal);
  EXPECT_EQ(snapshot->title, "Confirm");
  EXPECT_EQ(snapshot->message, "Proceed?\nReally?");
  EXPECT_EQ(snapshot->icon, "question");
  EXPECT_EQ(ButtonIds(*snapshot), (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(FindControl(*snapshot, kMessageBoxTextId)->text, "Proceed?\nReally?");
  EXPECT_TRUE(FindControl(*snapshot, IDYES)->is_default);

  EXPECT_FALSE(AnswerMessageBox(box, IDOK));  // not one of its buttons
  EXPECT_FALSE(PressKey(box, DialogKey::kEscape));  // no Cancel button
  EXPECT_TRUE(AnswerMessageBox(box, IDNO));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), IDNO);
  // Once answered, the box is gone, so its snapshot is empty.
  EXPECT_FALSE(SnapshotWindow(box));
}

TEST(MessageBoxTest, OnlyMessageBoxesTakeAnswers) {
  SetAppResourceModule(TestModule());
  // ModalThread runs the dialog elsewhere. AnswerMessageBox refuses it because it is not a message
  // box, and Escape then ends it with IDCANCEL. The app module is reset afterwards so later tests
  // start without it.
  ModalThread run([] { return std::make_unique<TestDialog>(); });
  HWND dialog = WaitForTemplate(kTestTemplate);
  EXPECT_FALSE(AnswerMessageBox(dialog, IDOK));
  EXPECT_TRUE(SnapshotWindow(dialog));
  PressKey(dialog, DialogKey::kEscape);
  EXPECT_EQ(run.result(), IDCANCEL);
  SetAppResourceModule(nullptr);
}

struct KeyCase {
  const char* name;
  UINT type;
  DialogKey key;
  // Empty when the key is refused and the box stays open.
  std::optional<int> result;
};

class MessageBoxKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MessageBoxKeyTest, KeysFollowTheButtons) {
  const KeyCase& c = GetParam();
  auto answer = std::async(std::launch::async, [&c] { return MessageBox(0, "text", "caption", c.type); });
  HWND box = WaitForMessageBox();
  ASSERT_NE(box, 0u);
  // A refused key leaves the box open: the test ends it with its last button.
  int last_button = ButtonIds(*SnapshotWindow(box)).back();
  EXPECT_EQ(PressKey(box, c.key), c.result.has_value());
  // For example, MB_YESNO with Escape: the key is refused and the buttons are IDYES, IDNO, so the
  // test answers IDNO and expects it back.
  int expected = c.result.value_or(last_button);
  if (!c.result) AnswerMessageBox(box, expected);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), expected);
}

// Escape means Cancel only when there is a Cancel button, except that a lone OK button takes it.
// Enter picks the default button, which is the first unless MB_DEFBUTTON names one that exists.
INSTANTIATE_TEST_SUITE_P(
    Keys, MessageBoxKeyTest,
    ::testing::Values(KeyCase{"EscapeOnOkAloneIsOk", MB_OK, DialogKey::kEscape, IDOK},
                      KeyCase{"EscapeIsCancel", MB_OKCANCEL, DialogKey::kEscape, IDCANCEL},
                      KeyCase{"EscapeWithoutCancelDoesNothing", MB_YESNO, DialogKey::kEscape, std::nullopt},
                      KeyCase{"EnterIsTheFirstButton", MB_RETRYCANCEL, DialogKey::kEnter, IDRETRY},
                      KeyCase{"EnterIsTheChosenDefault", MB_YESNOCANCEL | MB_DEFBUTTON2, DialogKey::kEnter, IDNO},
                      KeyCase{"DefaultBeyondTheButtonsIsTheFirst", MB_OK | MB_DEFBUTTON3, DialogKey::kEnter, IDOK}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MessageBoxTest, AppBoxHasTheAppNameAndAnIcon) {
  SetAppName("Quorin7 Test");
  std::vector<WindowSnapshot> shown;
  // The hook answers each box from its snapshot instead of waiting: the first box gets IDOK, the
  // second IDCANCEL. AppMessageBox titles boxes with the app name and defaults to a warning icon.
  auto previous = SetMessageBoxAutoAnswer([&shown](const WindowSnapshot& box) {
    shown.push_back(box);
    return std::optional<int>(shown.size() == 1 ? IDOK : IDCANCEL);
  });
  EXPECT_EQ(AppMessageBox("plain"), IDOK);
  EXPECT_EQ(AppMessageBox("error", MB_OKCANCEL | MB_ICONERROR), IDCANCEL);
  // Restoring the old hook and an empty name keeps later tests unaffected; an empty name falls
  // back to the program's name.
  SetMessageBoxAutoAnswer(previous);
  SetAppName("");

  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Quorin7 Test");
  EXPECT_EQ(shown[0].icon, "warning");
  EXPECT_EQ(shown[1].icon, "error");
  EXPECT_EQ(ButtonIds(shown[1]), (std::vector<int>{IDOK, IDCANCEL}));
  EXPECT_EQ(AppName(), "test_fw_ui");  // the program's name when none is set
}

TEST(MessageBoxTest, HookThatDeclinesLeavesTheBoxWaiting) {
  // A hook that returns no answer leaves the box open for AnswerMessageBox.
  auto previous = SetMessageBoxAutoAnswer([](const WindowSnapshot&) { return std::optional<int>(); });
  auto answer = std::async(std::launch::async, [] { return MessageBox(0, "wait", "", MB_OKCANCEL); });
  HWND box = WaitForMessageBox();
  ASSERT_NE(box, 0u);
  EXPECT_TRUE(AnswerMessageBox(box, IDCANCEL));
  EXPECT_EQ(answer.get(), IDCANCEL);
  SetMessageBoxAutoAnswer(previous);
}

// A box on the main thread, answered by a worker.
TEST(MessageBoxTest, ModalOnMainThread) {
  // The answer must come from another thread because the main thread blocks in MessageBox below.
  std::thread answerer([] {
    HWND box = WaitForMessageBox();
    AnswerMessageBox(box, IDRETRY);
  });
  EXPECT_EQ(MessageBox(0, "Try again?", "Main", MB_RETRYCANCEL | MB_ICONEXCLAMATION), IDRETRY);
  answerer.join();
}

}  // namespace
}  // namespace dialog_testing
