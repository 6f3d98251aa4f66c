/*
 * Drives Application::Main with a subclass that records its calls. InitInstance sees the command
 * line already set; when it returns false, Main returns 0 at once without calling ExitInstance.
 * When it returns true, the message loop runs until the main window is destroyed, and Main returns
 * ExitInstance's value. The command line is one text built from argv without the program, with
 * quotes around arguments that need them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/application.h"
#include "framework/core/send_message.h"
#include "tests/framework/test_window.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace framework;
using framework_testing::ProbeWindow;

class ApplicationTest : public testing_support::MachineTest {};

// Records which operations ran; its main window posts itself a message that destroys it.
class RecordingApp : public Application {
 public:
  explicit RecordingApp(bool start) : start_(start) {}
  bool InitInstance() override {
    calls.push_back("init " + command_line());
    if (!start_) return false;
    window_.Create("main");
    SetMainWindow(&window_);
    // Posting WM_CLOSE to itself lets the loop start and then end on its own once the window is
    // destroyed.
    window_.PostMessage(WM_CLOSE);
    return true;
  }
  int ExitInstance() override {
    calls.push_back("exit");
    // Adding 40 shows that Main's result came from here; with the base returning 0 in this run,
    // Main gives 40.
    return Application::ExitInstance() + 40;
  }
  std::vector<std::string> calls;

 private:
  bool start_;
  ProbeWindow window_;
};

TEST_F(ApplicationTest, FailedInitInstanceEndsAtOnce) {
  RecordingApp app(false);
  std::vector<std::string> argv_text{"/usr/bin/quorin7", "-install"};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  EXPECT_EQ(app.Main(static_cast<int>(argv.size()), argv.data()), 0);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"init -install"}));
  // GetApp points at this application even though its start failed.
  EXPECT_EQ(GetApp(), &app);
}

TEST_F(ApplicationTest, DestroyingTheMainWindowEndsTheLoop) {
  RecordingApp app(true);
  char program[] = "quorin7";
  char* argv[] = {program};
  EXPECT_EQ(app.Main(1, argv), 40);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"init ", "exit"}));
  EXPECT_EQ(app.main_window(), nullptr);
}

TEST_F(ApplicationTest, CommandLineIsOneTextWithoutTheProgram) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // An argument with a space is quoted as one word, and an empty argument becomes "" so that it is
  // kept.
  const Case cases[] = {
      {{"prog"}, ""},
      {{"prog", "-nopreferences"}, "-nopreferences"},
      {{"prog", "-x", "two words", ""}, "-x \"two words\" \"\""},
  };
  for (const auto& c : cases) {
    Application app;
    std::vector<std::string> copy = c.args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    app.SetCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(app.command_line(), c.text);
  }
}

}  // namespace
