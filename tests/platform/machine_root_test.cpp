/*
 * Tests how the platform finds its machine root and run folders from environment variables, and
 * how it checks the folders it is about to use. MachineRoot follows QUORIN7_MACHINE or else a
 * folder under XDG_STATE_HOME, creating the root privately along with its Windows and run folders.
 * RunDirectory is per session under XDG_RUNTIME_DIR unless a private root is given. It falls back
 * to a /tmp folder keyed by the effective uid when that variable is missing, relative or points at
 * another user's folder. When run as root, TrustedControlFolder, SessionOnThisThread and
 * ServeSessionOf are checked against a chain of folders whose owners and modes must all hold.
 */
#include "platform/machine_root.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/scoped_environment.h"
#include "tests/support/temp_machine.h"

namespace {

// The variable names a path that does not exist yet, so the calls themselves must create the root
// and both subfolders; masking st_mode with 0777 keeps only the permission bits for the check.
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
  // With QUORIN7_MACHINE unset the root derives from XDG_STATE_HOME: a state home of /s gives
  // /s/quorin7/machine.
  unsetenv("QUORIN7_MACHINE");
  setenv("XDG_STATE_HOME", machine.root().c_str(), 1);
  EXPECT_EQ(platform::MachineRoot(), machine.root() / "quorin7" / "machine");
  // Clears XDG_STATE_HOME again so later tests do not inherit the temporary folder.
  unsetenv("XDG_STATE_HOME");
}

}  // namespace

namespace {

using testing_support::ScopedEnvironment;

// The fallback expected when no usable runtime folder is given, keyed by effective uid: uid 1000
// gives /tmp/quorin7-1000.
std::filesystem::path FallbackRunDirectory() { return "/tmp/quorin7-" + std::to_string(geteuid()); }

// A directory that is not this user's: "/" for an ordinary user, a folder given away by root.
std::filesystem::path SomeoneElsesDirectory(const std::filesystem::path& scratch) {
  // An ordinary user does not own "/", so it serves as is; root owns whatever it creates, so it
  // makes a folder and chowns it to uid and gid 65534.
  if (geteuid() != 0) return "/";
  auto dir = scratch / "someone-else";
  std::filesystem::create_directory(dir);
  EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  return dir;
}

// Each row sets or clears the two variables and checks which folder RunDirectory picks; the chosen
// folder must then exist as a real directory, owned by the effective user, with mode 0700.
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
  // The installed root, with or without a trailing slash, counts as no root, so the run folder
  // stays per session; only another root gives root/run.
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
    // lstat rather than stat, so a symbolic link at the expected path fails S_ISDIR instead of
    // being followed to a directory.
    ASSERT_EQ(lstat(c.expected.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what << ": the runtime folder is private";
  }
}

// RunDirectory must throw runtime_error when session/quorin7 is a link or belongs to someone else,
// and accept a user-owned folder after tightening its mode.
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
  // Only root can chown a folder to another user, so the foreign-owner case runs only then.
  if (geteuid() == 0) {
    // A folder that another user made there first (as anyone may in /tmp).
    std::filesystem::create_directory(session / "quorin7");
    ASSERT_EQ(chown((session / "quorin7").c_str(), 65534, 65534), 0);
    EXPECT_THROW(platform::RunDirectory(), std::runtime_error);
    std::filesystem::remove(session / "quorin7");
  }

  std::filesystem::create_directory(session / "quorin7");
  // perms::all is 0777; afterwards the folder must be exactly owner_all (0700), so RunDirectory
  // narrows a loose mode rather than refusing the folder.
  std::filesystem::permissions(session / "quorin7", std::filesystem::perms::all);
  EXPECT_EQ(platform::RunDirectory(), session / "quorin7");
  EXPECT_EQ(std::filesystem::status(session / "quorin7").permissions(), std::filesystem::perms::owner_all)
      << "a folder of the user's own that others could enter is made private again";
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The chain of trust of a session's control folder made by the service, on a private run base:
// each break of it found by whoever would trust the folder (the socket layer of the session's
// user, root's setup), and the instance itself honoured only as the folder's owner.
class ServiceFolderTest : public ::testing::Test {
 protected:
  // Numeric ids for the session's user and the service; chown takes raw ids, so no account has to
  // exist for them.
  static constexpr uid_t kUser = 4242;
  static constexpr uid_t kService = 4343;

  // Builds the sound chain every test departs from: run base and session folder owned by root with
  // 0755, control folder owned by kService with 0755.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
    // mkdtemp fills in the XXXXXX in place, so pattern then names the created folder.
    char pattern[] = "/tmp/q7-service-folders.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = fs::path(pattern) / "run";
    Make(base_, 0, 0755);
    Make(Session(), 0, 0755);
    Make(Control(), kService, 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    // Removes the whole mkdtemp folder, not just run; base_ is still empty when SetUp skipped
    // before setting it, so nothing is removed then.
    if (!base_.empty()) fs::remove_all(base_.parent_path(), ignored);
  }
  // chown sets both uid and gid to owner; an ASSERT failing here returns only from this helper,
  // not from the calling test.
  static void Make(const fs::path& folder, uid_t owner, mode_t mode) {
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
  }
  fs::path Session() const { return base_ / std::to_string(kUser); }
  fs::path Control() const { return Session() / "control"; }

  fs::path base_;
};

// Each row breaks one link of the chain by changing one folder's owner or mode and expects a
// throw, then restores the saved owner, group and mode so the next row starts sound.
TEST_F(ServiceFolderTest, EveryBreakOfTheChainIsRefused) {
  EXPECT_EQ(platform::TrustedControlFolder(base_, kUser), Control());
  const struct {
    const char* what;
    fs::path folder;
    uid_t owner;
    mode_t mode;
  } breaks[] = {
      {"a run base of someone else's", base_, kUser, 0755},
      {"a run base others may write", base_, 0, 0777},
      {"a session folder of the user's", Session(), kUser, 0755},
      {"a session folder its group may write", Session(), 0, 0775},
      {"a control folder of the user's", Control(), kUser, 0755},
      {"a control folder of root's", Control(), 0, 0755},
      {"a control folder others may write", Control(), kService, 0757},
  };
  for (const auto& b : breaks) {
    struct stat before {};
    ASSERT_EQ(stat(b.folder.c_str(), &before), 0);
    ASSERT_EQ(chown(b.folder.c_str(), b.owner, b.owner), 0);
    ASSERT_EQ(chmod(b.folder.c_str(), b.mode), 0);
    EXPECT_THROW(platform::TrustedControlFolder(base_, kUser), std::runtime_error) << b.what;
    ASSERT_EQ(chown(b.folder.c_str(), before.st_uid, before.st_gid), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    ASSERT_EQ(chmod(b.folder.c_str(), before.st_mode & 07777), 0);
  }
  // A link where the session folder belongs, even to a sound one.
  const fs::path elsewhere = base_.parent_path() / "elsewhere";
  // Moving the session folder aside and linking to it keeps every owner and mode sound, so only
  // the link itself can cause the refusal.
  fs::rename(Session(), elsewhere);
  fs::create_directory_symlink(elsewhere, Session());
  EXPECT_THROW(platform::TrustedControlFolder(base_, kUser), std::runtime_error) << "a link";
  fs::remove(Session());
  // Removing the link leaves no session folder at all, which must also throw.
  EXPECT_THROW(platform::TrustedControlFolder(base_, kUser), std::runtime_error) << "missing";
}

// SessionOnThisThread switches only the calling thread's folders, and only for its lifetime:
// inside it, RunDirectory is the control folder and named objects live in session/objects, while a
// new thread and this thread after the scope see the process's own folders.
TEST_F(ServiceFolderTest, ASessionOnOneThreadLeavesTheOthersAsTheyWere) {
  testing_support::TempMachine machine;
  const fs::path own = platform::RunDirectory();
  const std::string own_setting = platform::RunDirectorySetting();
  {
    platform::SessionOnThisThread session(base_, kUser);
    EXPECT_EQ(platform::RunDirectory(), Control());
    EXPECT_EQ(platform::NamedObjectDirectory(), Session() / "objects");
    EXPECT_TRUE(platform::RunDirectoryShared());
    EXPECT_NE(platform::RunDirectorySetting(), own_setting) << "caches keyed by it must not mix sessions";
    fs::path other_thread;
    std::thread([&] { other_thread = platform::RunDirectory(); }).join();
    EXPECT_EQ(other_thread, own);
  }
  EXPECT_EQ(platform::RunDirectory(), own);
  EXPECT_EQ(platform::RunDirectorySetting(), own_setting);
  // A broken chain: refused, and the thread keeps its own folders.
  ASSERT_EQ(chown(Control().c_str(), kUser, kUser), 0);
  EXPECT_THROW(platform::SessionOnThisThread(base_, kUser), std::runtime_error);
  EXPECT_EQ(platform::RunDirectory(), own);
}

// The run base is given through QUORIN7_RUN_BASE and the control folder belongs to kService, while
// the test runs as root; the call must therefore throw, and SessionUserId and RunDirectoryShared
// must keep their unserved values.
TEST_F(ServiceFolderTest, OnlyTheControlFoldersOwnerServesTheSession) {
  testing_support::ScopedEnvironment environment;
  environment.Set("QUORIN7_RUN_BASE", base_.c_str());
  // Root is not the service: refused, and nothing changes.
  EXPECT_THROW(platform::ServeSessionOf(kUser), std::runtime_error);
  EXPECT_EQ(platform::SessionUserId(), getuid());
  EXPECT_FALSE(platform::RunDirectoryShared());
}

}  // namespace
