#include "platform/machine_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_machine.h"

namespace {

TEST(MachineRoot, FollowsTheEnvironmentAndCreatesItsFolders) {
  testing_support::TempMachine machine;
  auto nested = machine.root() / "a" / "b";
  setenv("QUORIN7_MACHINE", nested.c_str(), 1);
  EXPECT_EQ(platform::MachineRoot(), nested);
  EXPECT_EQ(platform::WindowsDirectory(), nested / "Windows");
  EXPECT_EQ(platform::RunDirectory(), nested / "run");
  EXPECT_TRUE(std::filesystem::is_directory(nested / "Windows"));
  EXPECT_TRUE(std::filesystem::is_directory(nested / "run"));
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the root is private to its owner";
}

TEST(MachineRoot, DefaultsToAPerUserFolder) {
  testing_support::TempMachine machine;  // restores the variable afterwards
  unsetenv("QUORIN7_MACHINE");
  setenv("XDG_STATE_HOME", machine.root().c_str(), 1);
  EXPECT_EQ(platform::MachineRoot(), machine.root() / "quorin7" / "machine");
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
