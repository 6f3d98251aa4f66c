// uictl against a child process whose main thread waits in a message box.
#include <algorithm>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>

#include "framework/automation/automation_client.h"
#include "framework/automation/automation_commands.h"
#include "framework/automation/automation_dialog_commands.h"
#include "framework/automation/automation_endpoint.h"
#include "framework/core/message_loop.h"
#include "framework/core/send_message.h"
#include "framework/ui/message_box.h"
#include "tests/framework/test_window.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunProgram;

// args[0]: the file the answer is written to.
static testing_support::ChildRegistration asking_app("asking_app", [](const std::vector<std::string>& args) {
  // Without an endpoint, uictl could not find the box, so the child exits with 1 straight away.
  if (!framework::StartUiAutomation()) return 1;
  // Blocks the main thread until the box is answered, and then returns the button code.
  int answer = framework::MessageBox(0, "Keep the account?", "Uninstall", framework::MB_YESNO);
  // The code goes to a file because the parent test learns the answer only after the child has
  // exited.
  std::ofstream(args.at(0)) << answer << "\n";
  return 0;
});

// A private message that makes the window show its question.
constexpr framework::UINT kAsk = framework::WM_APP + 1;
// Set on the child's main thread before the automation endpoint starts, so Ask never runs while
// this is still 0.
framework::HWND asking_window = 0;

// A command whose handler asks a question on the main thread and answers once the question is
// answered, as a click on a page command that asks first does.
nlohmann::json Ask(const nlohmann::json&) {
  // SendMessage blocks until the window procedure returns, so the reply carries the button the
  // message box returned.
  return {{"ok", true}, {"answer", framework::SendMessage(asking_window, kAsk)}};
}

// Serves "ask" until killed.
static testing_support::ChildRegistration question_app("question_app", [](const std::vector<std::string>&) {
  framework_testing::ProbeWindow window([](const framework::MSG& m) -> std::optional<framework::LRESULT> {
    if (m.message != kAsk) return std::nullopt;
    // The button code becomes the LRESULT that SendMessage hands back to Ask.
    return framework::MessageBox(m.hwnd, "Save the settings?", "Question", framework::MB_YESNO);
  });
  window.Create("Asker");
  asking_window = window.hwnd();
  // The command is registered before the endpoint starts, so the first request can already reach
  // it.
  framework::AddAutomationCommand("ask", Ask);
  if (!framework::StartUiAutomation()) return 1;
  return framework::RunMessageLoop();
});

class UictlDialogTest : public testing_support::MachineTest {
 protected:
  // Spawned children inherit this variable, and without it they serve no automation endpoint.
  void SetUp() override { setenv(framework::kUiAutomationVariable, "1", 1); }
};

TEST_F(UictlDialogTest, MessageBoxIsListedAndAnsweredByButtonName) {
  std::string answer_file = (root() / "answer").string();
  auto child = testing_support::SpawnChild("asking_app", {answer_file});
  // Blocks until a window titled "Uninstall" exists or 10000 ms have passed. Exit code 0 means it
  // was found, and its listing is in the output.
  auto waited = RunProgram(testing_support::BinPath("uictl"), {"wait", "--title", "Uninstall", "--timeout", "10000"});
  ASSERT_EQ(waited.exit_code, 0) << waited.output;
  EXPECT_NE(waited.output.find("messagebox \"Uninstall\""), std::string::npos) << waited.output;
  EXPECT_NE(waited.output.find("Keep the account?"), std::string::npos) << waited.output;

  // Naming a button the box lacks fails with exit code 1 and leaves the box open, so the later
  // "no" still works.
  EXPECT_EQ(RunProgram(testing_support::BinPath("uictl"), {"answer", "Uninstall", "retry"}).exit_code, 1)
      << "a yes/no box has no retry button";
  auto answered = RunProgram(testing_support::BinPath("uictl"), {"answer", "Uninstall", "no"});
  EXPECT_EQ(answered.exit_code, 0) << answered.output;
  // The child exits with 0 only after the box has closed and the answer file has been written.
  ASSERT_EQ(child.Wait(), 0);
  std::ifstream in(answer_file);
  int answer = 0;
  in >> answer;
  EXPECT_EQ(answer, 7);  // IDNO
  // Once answered, the box is gone, so asking for its controls fails with exit code 1.
  EXPECT_EQ(RunProgram(testing_support::BinPath("uictl"), {"controls", "Uninstall"}).exit_code, 1);
}

TEST_F(UictlDialogTest, ARequestWaitingOnAMessageBoxLetsAnotherAnswerIt) {
  auto child = testing_support::SpawnChild("question_app");
  // Waits until the child's endpoint is registered, so the request below does not go out before
  // anything can serve it.
  ASSERT_TRUE(testing_support::WaitUntil([&child] {
    auto processes = framework::AutomationProcesses();
    return std::find(processes.begin(), processes.end(), child.pid()) != processes.end();
  }));
  // Sent from a separate thread because the request does not return until the question is
  // answered, and this thread has to answer it through uictl.
  auto asking = std::async(std::launch::async, [&child] {
    return framework::SendAutomationRequest(child.pid(), {{"command", "ask"}});
  });
  auto waited = RunProgram(testing_support::BinPath("uictl"), {"wait", "--title", "Question", "--timeout", "10000"});
  ASSERT_EQ(waited.exit_code, 0) << waited.output;
  auto answered = RunProgram(testing_support::BinPath("uictl"), {"answer", "Question", "yes"});
  EXPECT_EQ(answered.exit_code, 0) << answered.output;
  auto reply = asking.get();
  ASSERT_TRUE(reply.has_value());
  // The reply's "answer" field, defaulting to 0 if it is missing, holds the message box's return
  // code.
  EXPECT_EQ(reply->value("answer", 0), 6);  // IDYES
}

}  // namespace
