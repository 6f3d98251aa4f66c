/*
 * Keeps one process-wide application pointer and drives its lifetime. Main flattens argv into the
 * command line and calls InitInstance. Run then loops messages and hands the quit code to
 * ExitInstance.
 */
#include "framework/core/application.h"

#include "framework/core/message_loop.h"

namespace framework {
namespace {
Application* current_application = nullptr;
}  // namespace

Application::Application() { current_application = this; }

Application::~Application() {
  // Clears the pointer only when no later Application has taken it over, since each constructor
  // points it at itself.
  if (current_application == this) current_application = nullptr;
}

Application* GetApp() { return current_application; }

void Application::SetCommandLine(int argc, char** argv) {
  command_line_.clear();
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (!command_line_.empty()) command_line_ += ' ';
    // Empty arguments and ones holding a space or tab are quoted: argv {prog, "a b", "", "c"}
    // gives "a b" "" c.
    if (argument.empty() || argument.find_first_of(" \t") != std::string::npos)
      command_line_ += '"' + argument + '"';
    else
      command_line_ += argument;
  }
}

int Application::Main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  if (!InitInstance()) return 0;
  return Run();
}

int Application::Run() {
  // Stored so the default ExitInstance returns it.
  quit_code_ = RunMessageLoop();
  return ExitInstance();
}

}  // namespace framework
