#include "platform/machine_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scoped_environment.h"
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
  // The package test of this machine may have the package installed meanwhile.
  if (std::filesystem::is_directory("/var/lib/quorin7"))
    GTEST_SKIP() << "/var/lib/quorin7 exists: the installed root is the default while it does";
  testing_support::TempMachine machine;  // restores the variable afterwards
  unsetenv("QUORIN7_MACHINE");
  setenv("XDG_STATE_HOME", machine.root().c_str(), 1);
  EXPECT_EQ(platform::MachineRoot(), machine.root() / "quorin7" / "machine");
  unsetenv("XDG_STATE_HOME");
}

}  // namespace

namespace {

using testing_support::ScopedEnvironment;

std::filesystem::path FallbackRunDirectory() { return "/tmp/quorin7-" + std::to_string(geteuid()); }

// A directory that is not this user's: "/" for an ordinary user, a folder given away by root.
std::filesystem::path SomeoneElsesDirectory(const std::filesystem::path& scratch) {
  if (geteuid() != 0) return "/";
  auto dir = scratch / "someone-else";
  std::filesystem::create_directory(dir);
  EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  return dir;
}

TEST(RunDirectory, IsPerSessionUnlessAPrivateRootIsGiven) {
  testing_support::TempMachine machine;
  const auto session = machine.root() / "session";
  std::filesystem::create_directory(session);
  const auto others = SomeoneElsesDirectory(machine.root());
  struct Case {
    const char* what;
    std::optional<std::string> machine_variable;
    std::optional<std::string> runtime_variable;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"private root", machine.root().string(), session.string(), machine.root() / "run"},
      {"no root given", std::nullopt, session.string(), session / "quorin7"},
      {"the installed root given", "/var/lib/quorin7", session.string(), session / "quorin7"},
      {"the installed root given with a slash", "/var/lib/quorin7/", session.string(), session / "quorin7"},
      {"no runtime variable", std::nullopt, std::nullopt, FallbackRunDirectory()},
      {"a relative runtime variable", std::nullopt, "relative/run", FallbackRunDirectory()},
      {"another user's runtime folder", std::nullopt, others.string(), FallbackRunDirectory()},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.Set("QUORIN7_MACHINE", c.machine_variable ? c.machine_variable->c_str() : nullptr);
    environment.Set("XDG_RUNTIME_DIR", c.runtime_variable ? c.runtime_variable->c_str() : nullptr);
    EXPECT_EQ(platform::RunDirectory(), c.expected) << c.what;
    struct stat st {};
    ASSERT_EQ(lstat(c.expected.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what << ": the runtime folder is private";
  }
}

TEST(RunDirectory, RefusesAFolderThatIsNotTheUsersOwn) {
  testing_support::TempMachine machine;
  const auto session = machine.root() / "session";
  std::filesystem::create_directory(session);
  ScopedEnvironment environment;
  environment.Set("QUORIN7_MACHINE", nullptr);
  environment.Set("XDG_RUNTIME_DIR", session.c_str());
  // A link planted where the folder belongs would send the endpoints elsewhere.
  std::filesystem::create_directory_symlink(machine.root(), session / "quorin7");
  EXPECT_THROW(platform::RunDirectory(), std::runtime_error);
  std::filesystem::remove(session / "quorin7");
  if (geteuid() == 0) {
    // A folder that another user made there first (as anyone may in /tmp).
    std::filesystem::create_directory(session / "quorin7");
    ASSERT_EQ(chown((session / "quorin7").c_str(), 65534, 65534), 0);
    EXPECT_THROW(platform::RunDirectory(), std::runtime_error);
    std::filesystem::remove(session / "quorin7");
  }

  std::filesystem::create_directory(session / "quorin7");
  std::filesystem::permissions(session / "quorin7", std::filesystem::perms::all);
  EXPECT_EQ(platform::RunDirectory(), session / "quorin7");
  EXPECT_EQ(std::filesystem::status(session / "quorin7").permissions(), std::filesystem::perms::owner_all)
      << "a folder of the user's own that others could enter is made private again";
}

}  // namespace
