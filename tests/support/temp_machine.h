#pragma once
// A private machine root for one test: a fresh directory under the system's temp folder, set as
// QUORIN7_MACHINE for this process (and so for every child it starts) and removed afterwards.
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
  std::filesystem::path root_;
  std::string previous_;
  bool had_previous_ = false;
};

// Fixture form: every test of a suite derived from it runs on its own machine root.
class MachineTest : public ::testing::Test {
 protected:
  const std::filesystem::path& root() const { return machine_.root(); }

 private:
  TempMachine machine_;
};

}  // namespace testing_support
