#pragma once
// A private machine root for one test: a fresh directory under the system's temp folder, set as
// QUORIN7_MACHINE for this process (and so for every child it starts) and removed afterwards.
// The user's own state (XDG_STATE_HOME: the user's hive and data of a shared root) gets a fresh
// folder too, so a test of a shared root never reads or changes the real user's.
#include <filesystem>
#include <gtest/gtest.h>

namespace testing_support {

class TempMachine {
 public:
  TempMachine();
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  // An environment variable set for the machine's lifetime and restored afterwards.
  struct Variable {
    const char* name;
    std::string previous;
    bool had_previous = false;
  };
  static std::filesystem::path MakeFolder(const char* pattern);
  void Set(Variable& variable, const std::filesystem::path& value);
  static void Restore(const Variable& variable);

  std::filesystem::path root_;
  std::filesystem::path user_state_;
  Variable machine_variable_{"QUORIN7_MACHINE"};
  Variable state_variable_{"XDG_STATE_HOME"};
};

// Fixture form: every test of a suite derived from it runs on its own machine root.
class MachineTest : public ::testing::Test {
 protected:
  const std::filesystem::path& root() const { return machine_.root(); }

 private:
  TempMachine machine_;
};

}  // namespace testing_support
