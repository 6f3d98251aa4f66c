// The uninstall hook driven as a person would, in-process: the hook runs on a worker thread (the
// setup program's thread) and the test acts on its dialogs and message boxes through ui_input.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <regex>

#include "control/layer/remove_layer.h"
#include "framework/ui/dialog.h"
#include "framework/ui/ui_input.h"
#include "install/install_resources.h"
#include "install/uninstall_hook.h"
#include "platform/registry.h"
#include "tests/install/install_fixture.h"
#include "tests/support/child_process.h"

namespace install_testing {
namespace {

using framework::IDCANCEL;
using framework::IDOK;

// Runs the hook on its own thread and drives its windows from the test thread. Start must come
// before Finish. capturing_ tells TearDown whether a run still holds the stdout capture and may
// still be waiting in a dialog.
struct HookRun {
  std::future<std::int32_t> result;
  std::string output;  // what the hook wrote to standard output
};

class UninstallHookTest : public InstallTest {
 protected:
  // Starts the hook on a thread of its own, as the setup program calls it.
  void Start(std::int32_t mode) {
    // Capture starts before the thread does, so everything the hook prints lands in the capture.
    // gtest keeps one capture at a time, so Finish or TearDown must end it.
    testing::internal::CaptureStdout();
    capturing_ = true;
    // std::launch::async forces a separate thread. A deferred future would run the hook only at
    // get(), after the test had already waited for dialogs that never opened.
    result_ = std::async(std::launch::async, [mode] { return install::UninstallHook(mode); });
  }

  // The hook's result and what it printed.
  std::int32_t Finish() {
    // A miss here records a failure but still goes on to get(). get() can be called once per
    // future, so Finish may run at most once per Start.
    EXPECT_EQ(result_.wait_for(15s), std::future_status::ready);
    std::int32_t result = result_.get();
    output_ = testing::internal::GetCapturedStdout();
    // Cleared so TearDown neither dismisses windows nor reads a capture that has already ended.
    capturing_ = false;
    return result;
  }

  void TearDown() override {
    // A failed test may leave the hook waiting in a dialog: end it so the thread can finish.
    if (capturing_) {
      // Up to ten rounds 100 ms apart, about one second in all. Each round answers every message
      // box with OK and sends Escape to other windows, because the hook may open one window after
      // another (password, then account or message box).
      for (int i = 0; i < 10 && result_.wait_for(0s) != std::future_status::ready; ++i) {
        for (const auto& window : framework::SnapshotWindows()) {
          if (window.kind == framework::WindowKind::kMessageBox) framework::AnswerMessageBox(window.hwnd, IDOK);
          else framework::PressKey(window.hwnd, framework::DialogKey::kEscape);
        }
        std::this_thread::sleep_for(100ms);
      }
      // Waits with no bound once the rounds are over.
      result_.wait();
      // The capture must end before another test can start one. Printing to stderr puts the hook's
      // output next to gtest's failure messages.
      std::cerr << testing::internal::GetCapturedStdout();  // with the failure messages
    }
  }

  // Types the password into the password dialog and presses OK.
  void EnterPassword(const std::string& password) {
    // A failed ASSERT here returns from this helper only. The test goes on, and its later waits
    // and checks fail in turn.
    auto dialog = WaitForWindow(install::kPasswordTemplate);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(framework::SetControlText(dialog->hwnd, install::kPasswordEditId, password));
    ASSERT_TRUE(framework::ClickControl(dialog->hwnd, IDOK));
  }

  // Answers the challenge dialog with the code customer service computes (or `code` when given).
  void AnswerChallenge(std::optional<std::string> code = std::nullopt) {
    auto dialog = WaitForWindow(install::kChallengeTemplate);
    ASSERT_TRUE(dialog);
    const auto* challenge = FindControl(*dialog, install::kChallengeTextId);
    ASSERT_TRUE(challenge);
    // The text must be M, an optional minus, digits, a dash and exactly eight digits, for example
    // "M-12-00000001" or "M5-12345678". ChallengeCode derives the response from the whole text.
    EXPECT_TRUE(std::regex_match(challenge->text, std::regex("M-?[0-9]+-[0-9]{8}"))) << challenge->text;
    // A given code, such as "12345678" in the refusal tests, replaces the computed one so the
    // hook's rejection path runs.
    std::string response = code ? *code : ChallengeCode(challenge->text);
    ASSERT_TRUE(framework::SetControlText(dialog->hwnd, install::kResponseEditId, response));
    ASSERT_TRUE(framework::ClickControl(dialog->hwnd, IDOK));
  }

  // The next message box: its text, after answering it with OK.
  std::string AnswerMessageBox(const std::string& caption) {
    // Template 0 is what this helper waits on for message boxes. A missing box returns a
    // placeholder text, so the caller's comparison fails with a readable value.
    auto box = WaitForWindow(0);
    if (!box) return "(no message box)";
    EXPECT_EQ(box->title, caption);
    EXPECT_TRUE(framework::AnswerMessageBox(box->hwnd, IDOK));
    return box->message;
  }

  const std::string& output() const { return output_; }

 private:
  std::future<std::int32_t> result_;
  bool capturing_ = false;
  std::string output_;
};

TEST_F(UninstallHookTest, RightPasswordOfflineRemovesTheLayerAndTellsTheControlProgram) {
  ASSERT_NO_FATAL_FAILURE(StartStateServer());
  // The key is created first, so ERROR_FILE_NOT_FOUND later shows the uninstall deleted it rather
  // than that it never existed.
  platform::RegistryKey compliance;
  ASSERT_EQ(compliance.Create("Software\\Microsoft\\Compliance", platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
  compliance.Close();
  Start(1);

  auto password = WaitForWindow(install::kPasswordTemplate);
  ASSERT_TRUE(password);
  EXPECT_EQ(password->title, "Uninstall Filtering");
  EXPECT_EQ(FindControl(*password, install::kPasswordTitleId)->text, "   Internet Filtering Uninstall Authorization");
  EXPECT_EQ(FindControl(*password, install::kForgotPasswordId)->text, "Forgot Password");
  EXPECT_TRUE(FindControl(*password, install::kPasswordEditId)->focused);
  EnterPassword(kPassword);

  // Offline: one "OK" button and the telephone text.
  auto account = WaitForWindow(install::kAccountTemplate);
  ASSERT_TRUE(account);
  // Offline, IDOK is hidden and IDCANCEL reads "OK", so the cancel control is the only way on. A
  // click on the hidden button must fail.
  EXPECT_FALSE(FindControl(*account, IDOK)->visible);
  EXPECT_EQ(FindControl(*account, IDCANCEL)->text, "OK");
  EXPECT_EQ(FindControl(*account, install::kAccountMessageId)->text,
            "Please call customer service to cancel your account. " +
                install::LoadInstallString(install::kPhoneNumberString));
  EXPECT_FALSE(framework::ClickControl(account->hwnd, IDOK));
  ASSERT_TRUE(framework::ClickControl(account->hwnd, IDCANCEL));

  // Result 1 lets the uninstall proceed. "Layer removed" on stdout and an empty RecordedChains
  // optional show the layer is gone.
  EXPECT_EQ(Finish(), 1);
  EXPECT_EQ(output(), "Layer removed");
  EXPECT_FALSE(RecordedChains());
  platform::RegistryKey gone;
  EXPECT_EQ(gone.Open("Software\\Microsoft\\Compliance", platform::KEY_READ), platform::ERROR_FILE_NOT_FOUND);
  // The state server gets its message from the hook asynchronously, so its log is polled rather
  // than read once.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return StateServerLog() == "0x8016 0 0\n"; })) << StateServerLog();
}

TEST_F(UninstallHookTest, WrongPasswordIsReportedAndNothingIsRemoved) {
  ASSERT_NO_FATAL_FAILURE(StartStateServer());
  Start(0);
  // The comparison is on the enciphered text and case-sensitive.
  EnterPassword("Parents");
  EXPECT_EQ(AnswerMessageBox("Uninstall Filtering"), "Administrative Password Incorrect");
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(output(), "");
  // value_or(0) turns a missing record into 0, so this demands that recorded chains still exist
  // and number more than zero.
  EXPECT_GT(RecordedChains().value_or(0), 0u);
  EXPECT_EQ(StateServerLog(), "");
}

TEST_F(UninstallHookTest, EscapeInThePasswordDialogStopsTheUninstall) {
  Start(7);  // another mode behaves like 0 and 1
  auto dialog = WaitForWindow(install::kPasswordTemplate);
  ASSERT_TRUE(dialog);
  // Escape cancels the dialog, and the hook takes that as a refusal: result 0, layer left in
  // place.
  ASSERT_TRUE(framework::PressKey(dialog->hwnd, framework::DialogKey::kEscape));
  EXPECT_EQ(Finish(), 0);
  EXPECT_GT(RecordedChains().value_or(0), 0u);
}

TEST_F(UninstallHookTest, ForgotPasswordGoesToTheChallenge) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Start(0);
  auto dialog = WaitForWindow(install::kPasswordTemplate);
  ASSERT_TRUE(dialog);
  // Forgot Password moves from the password dialog to the challenge without any password typed.
  ASSERT_TRUE(framework::ClickControl(dialog->hwnd, install::kForgotPasswordId));
  AnswerChallenge();
  EXPECT_EQ(Finish(), 1);
  EXPECT_FALSE(RecordedChains());
}

TEST_F(UninstallHookTest, NoStoredPasswordGoesToTheChallenge) {
  // With an empty stored password, the hook opens the challenge directly, with no password dialog
  // first.
  StoreSettings(kGroup, "");
  ASSERT_NO_FATAL_FAILURE(StartService());
  Start(0);
  AnswerChallenge();
  EXPECT_EQ(Finish(), 1);
  EXPECT_EQ(output(), "Layer removed");
}

// Modes 2 and 3 skip the stored password: only the challenge decides.
struct ChallengeCase {
  std::int32_t mode;
  bool right_code;
};

// Four runs: mode 2 or 3, each with a right or a wrong code.
class ChallengeModeTest : public UninstallHookTest, public testing::WithParamInterface<ChallengeCase> {};

TEST_P(ChallengeModeTest, OnlyAConfirmedCodeLetsTheUninstallGoOn) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartStateServer());
  Start(GetParam().mode);
  if (GetParam().right_code) {
    AnswerChallenge();
    EXPECT_EQ(Finish(), 1);
    EXPECT_FALSE(RecordedChains());
    EXPECT_TRUE(testing_support::WaitUntil([&] { return StateServerLog() == "0x8016 0 0\n"; }));
  } else {
    // A fixed code the service does not confirm for this challenge, so the hook shows
    // kResponseWrongString and returns 0.
    AnswerChallenge("12345678");
    EXPECT_EQ(AnswerMessageBox("Uninstall Filtering"),
              install::LoadInstallString(install::kResponseWrongString));
    EXPECT_EQ(Finish(), 0);
    EXPECT_GT(RecordedChains().value_or(0), 0u);
    EXPECT_EQ(StateServerLog(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ChallengeModeTest,
                         testing::Values(ChallengeCase{2, true}, ChallengeCase{3, true}, ChallengeCase{2, false},
                                         ChallengeCase{3, false}));

TEST_F(UninstallHookTest, UnreachableChallengeEndpointIsNotAConfirmation) {
  // No service is started, so the code cannot be checked. The hook shows kResponseUncheckedString
  // instead of accepting.
  Start(2);
  AnswerChallenge("12345678");
  EXPECT_EQ(AnswerMessageBox("Uninstall Filtering"), install::LoadInstallString(install::kResponseUncheckedString));
  EXPECT_EQ(Finish(), 0);
  EXPECT_GT(RecordedChains().value_or(0), 0u);
}

TEST_F(UninstallHookTest, NoGroupCannotBeAuthorized) {
  // With no group stored, mode 3 shows kNoAccountString at once, with no dialog to answer first.
  StoreSettings("", "");
  Start(3);
  EXPECT_EQ(AnswerMessageBox("Uninstall Filtering"), install::LoadInstallString(install::kNoAccountString));
  EXPECT_EQ(Finish(), 0);
}

TEST_F(UninstallHookTest, CancelAccountShowsTheConfirmationNumber) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Start(0);
  EnterPassword(kPassword);
  auto account = WaitForWindow(install::kAccountTemplate);
  ASSERT_TRUE(account);
  EXPECT_TRUE(FindControl(*account, IDOK)->visible);
  EXPECT_EQ(FindControl(*account, IDOK)->text, "Cancel Account");
  EXPECT_EQ(FindControl(*account, IDCANCEL)->text, "Keep Account");
  EXPECT_EQ(FindControl(*account, install::kAccountMessageId)->text, "Please select how to handle your account");
  ASSERT_TRUE(framework::ClickControl(account->hwnd, IDOK));

  // The captured group must appear in the service's recorded account requests, which ties the
  // shown number to the request actually sent.
  std::string message = AnswerMessageBox("quorin7inst");
  std::smatch number;
  ASSERT_TRUE(std::regex_match(message, number,
                               std::regex("Your account has been successfully canceled\\.\n\nYour confirmation "
                                          "number is (\\S+)")))
      << message;
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(AccountRequests().find(number[1].str()), std::string::npos);
}

TEST_F(UninstallHookTest, EnterKeepsTheAccountWithoutAMessage) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Start(0);
  EnterPassword(kPassword);
  auto account = WaitForWindow(install::kAccountTemplate);
  ASSERT_TRUE(account);
  // Enter keeps the account: the recorded requests contain "kept" and no "cancelled", and no
  // message box opens before the hook returns.
  ASSERT_TRUE(framework::PressKey(account->hwnd, framework::DialogKey::kEnter));
  EXPECT_EQ(Finish(), 1);
  std::string requests = AccountRequests();
  EXPECT_NE(requests.find("\"kept\""), std::string::npos) << requests;
  EXPECT_EQ(requests.find("\"cancelled\""), std::string::npos) << requests;
}

TEST_F(UninstallHookTest, FailedCancellationGivesTheTelephoneNumber) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Start(0);
  EnterPassword(kPassword);
  auto account = WaitForWindow(install::kAccountTemplate);
  ASSERT_TRUE(account);
  ServiceUnreachable();  // gone between the online check and the request
  ASSERT_TRUE(framework::ClickControl(account->hwnd, IDOK));
  // The failure text and the phone number are joined by a single space.
  EXPECT_EQ(AnswerMessageBox("quorin7inst"),
            install::LoadInstallString(install::kCancelFailedString) + " " +
                install::LoadInstallString(install::kPhoneNumberString));
  EXPECT_EQ(Finish(), 1);
}

TEST_F(UninstallHookTest, WithoutTheRecordKeyNothingIsReportedRemoved) {
  // The layer is removed first, so even a run that returns 1 has nothing to report and prints
  // nothing.
  ASSERT_TRUE(control::RemoveLayer());
  StoreSettings(kGroup, kPassword);
  Start(0);
  EnterPassword(kPassword);
  auto account = WaitForWindow(install::kAccountTemplate);
  ASSERT_TRUE(account);
  ASSERT_TRUE(framework::PressKey(account->hwnd, framework::DialogKey::kEscape));
  EXPECT_EQ(Finish(), 1);
  EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace install_testing
