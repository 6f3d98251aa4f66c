#pragma once
// Real child processes for multi-process tests. A test executable registers named child entry
// points; SpawnChild re-runs the same executable (fresh process image, no inherited threads) and
// the test main dispatches to the entry point instead of running the tests. Programs from
// build/bin are started with SpawnProgram.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

using ChildEntry = std::function<int(const std::vector<std::string>& args)>;

// Registers an entry point at static-initialisation time:
//   static testing_support::ChildRegistration reg("holder", [](auto& args) { ...; return 0; });
struct ChildRegistration {
  ChildRegistration(const std::string& name, ChildEntry entry);
};

class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;
  ~Child();  // kills (SIGKILL) and reaps a child still running

  pid_t pid() const { return pid_; }
  // Waits for the exit; the exit code, or 128 + signal number, or nullopt on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void Kill(int signal_number = 9);

 private:
  pid_t pid_ = -1;
};

// Starts this test executable as a child running the registered entry point `name`.
Child SpawnChild(const std::string& name, const std::vector<std::string>& args = {});
// Starts a program (a path, or a name in build/bin) with arguments; stdout/stderr inherited
// unless redirected to `output_file`.
Child SpawnProgram(const std::string& program, const std::vector<std::string>& args = {},
                   const std::string& output_file = "");

// Runs a program to completion; its exit code and everything it printed (stdout and stderr).
struct RunResult {
  int exit_code = -1;
  std::string output;
};
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args = {},
                     const std::string& stdin_text = "");

// Path of a command in build/bin.
std::string BinPath(const std::string& name);

// Polls `condition` every few milliseconds until it holds or the time-out passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Used by the test main: runs a registered entry point when argv asks for one.
std::optional<int> RunChildIfRequested(int argc, char** argv);

}  // namespace testing_support
