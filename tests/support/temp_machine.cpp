/*
 * Makes two fresh temporary folders, points QUORIN7_MACHINE and XDG_STATE_HOME at them for the
 * object's lifetime, then deletes both folders and restores each variable's earlier value, or
 * unsets it if it had none.
 */
#include "tests/support/temp_machine.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

std::filesystem::path TempMachine::MakeFolder(const char* pattern) {
  std::string path = (std::filesystem::temp_directory_path() / pattern).string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of `path`.
  if (!mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed");
  return path;
}

void TempMachine::Set(Variable& variable, const std::filesystem::path& value) {
  if (const char* old = std::getenv(variable.name)) {
    variable.previous = old;
    variable.had_previous = true;
  }
  setenv(variable.name, value.c_str(), 1);
}

void TempMachine::Restore(const Variable& variable) {
  if (variable.had_previous)
    setenv(variable.name, variable.previous.c_str(), 1);
  else
    unsetenv(variable.name);
}

TempMachine::TempMachine() : root_(MakeFolder("q7-machine-XXXXXX")), user_state_(MakeFolder("q7-user-XXXXXX")) {
  Set(machine_variable_, root_);
  Set(state_variable_, user_state_);
}

TempMachine::~TempMachine() {
  Restore(machine_variable_);
  Restore(state_variable_);
  // The error_code overloads keep a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  std::filesystem::remove_all(user_state_, ec);
}

}  // namespace testing_support
