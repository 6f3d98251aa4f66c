#include "tests/support/temp_machine.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

TempMachine::TempMachine() {
  std::string pattern = (std::filesystem::temp_directory_path() / "q7-machine-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  if (const char* old = std::getenv("QUORIN7_MACHINE")) {
    previous_ = old;
    had_previous_ = true;
  }
  setenv("QUORIN7_MACHINE", root_.c_str(), 1);
}

TempMachine::~TempMachine() {
  if (had_previous_)
    setenv("QUORIN7_MACHINE", previous_.c_str(), 1);
  else
    unsetenv("QUORIN7_MACHINE");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace testing_support
