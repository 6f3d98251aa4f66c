// A shared machine root (one that others may enter, as the installed package's): its owner writes
// the stores, every user reads them, and nobody else can change them. The tools run as real
// programs; "another user" is nobody, which needs root to become.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/store_file.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_machine.h"

namespace {

using testing::HasSubstr;
using testing_support::RunProgram;

constexpr const char* kKey = "Software\\Orbenix\\WardlaneWin";

unsigned Mode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string JournalMode(const std::filesystem::path& store) {
  sqlite3* db = nullptr;
  std::string mode;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return mode;
}

// A tool of build/bin run as nobody.
testing_support::RunResult RunAsNobody(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", testing_support::BinPath(tool)});
  return RunProgram("/usr/bin/setpriv", args);
}

class SharedRootTest : public testing_support::MachineTest {
 protected:
  void SetUp() override { std::filesystem::permissions(root(), std::filesystem::perms(0755)); }
};

TEST_F(SharedRootTest, StoresAreReadableByAllAndUseTheRollbackJournal) {
  ASSERT_EQ(RunProgram("regtool", {"set", kKey, "GROUP", "--sz", "family"}).exit_code, 0);
  ASSERT_EQ(RunProgram("wsccatalog").exit_code, 0);
  for (const char* store : {"registry.db", "winsock.db"}) {
    EXPECT_EQ(Mode(root() / store), 0644u) << store;
    // With WAL a reader that may not write could not open the store once its writer closed it.
    EXPECT_EQ(JournalMode(root() / store), "delete") << store;
  }
  EXPECT_EQ(Mode(platform::WindowsDirectory()), 0755u);
  EXPECT_EQ(Mode(platform::RunDirectory()), 0700u) << "runtime objects stay their owner's";
}

TEST_F(SharedRootTest, AnotherUserReadsButCannotChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tools as another user (nobody)";
  ASSERT_EQ(RunProgram("regtool", {"set", kKey, "GROUP", "--sz", "family"}).exit_code, 0);
  ASSERT_EQ(RunProgram("wsccatalog").exit_code, 0);

  auto group = RunAsNobody("regtool", {"get", kKey, "GROUP"});
  EXPECT_EQ(group.exit_code, 0) << group.output;
  EXPECT_EQ(group.output, "family\n");
  auto catalog = RunAsNobody("wsccatalog", {});
  EXPECT_EQ(catalog.exit_code, 0) << catalog.output;
  EXPECT_THAT(catalog.output, HasSubstr("Tcpip [TCP/IP]"));

  const std::vector<std::vector<std::string>> changes = {
      {"set", kKey, "GROUP", "--sz", "other"},
      {"set", kKey, "LAYER_FAIL_OPEN", "--dword", "1"},
      {"delete", kKey, "GROUP"},
  };
  for (const auto& change : changes) {
    auto result = RunAsNobody("regtool", change);
    EXPECT_EQ(result.exit_code, 3) << change[0] << " " << change[2] << ": " << result.output;
    EXPECT_THAT(result.output, HasSubstr("readonly")) << change[0] << " " << change[2];
  }
  EXPECT_EQ(RunProgram("regtool", {"get", kKey, "GROUP"}).output, "family\n");
  EXPECT_EQ(RunProgram("regtool", {"get", kKey, "LAYER_FAIL_OPEN"}).exit_code, 1);
}

// A private root is its owner's alone: a store there that cannot be written is a fault, not a
// store to read (the shared root's read-only connection is not offered).
TEST(PrivateRootTest, StoresStayOwnerOnlyInWalMode) {
  testing_support::TempMachine machine;
  ASSERT_EQ(RunProgram("regtool", {"set", kKey, "GROUP", "--sz", "family"}).exit_code, 0);
  EXPECT_EQ(Mode(machine.root() / "registry.db"), 0600u);
  EXPECT_EQ(JournalMode(machine.root() / "registry.db"), "wal");
  EXPECT_EQ(Mode(platform::WindowsDirectory()), 0700u);
}

TEST(UserHiveTest, IsTheUsersOwnRegistryApartFromTheMachines) {
  testing_support::TempMachine machine;
  testing_support::ScopedEnvironment environment;
  const auto state = machine.root() / "state";
  environment.Set("XDG_STATE_HOME", state.c_str());
  platform::RegistryKey own;
  ASSERT_EQ(own.Create(platform::Hive::kCurrentUser, kKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
  ASSERT_EQ(own.SetString("LAST_USER", "ann"), platform::ERROR_SUCCESS);
  EXPECT_EQ(Mode(state / "quorin7"), 0700u);
  EXPECT_EQ(Mode(state / "quorin7" / "registry.db"), 0600u);
  platform::RegistryKey machine_key;
  EXPECT_EQ(machine_key.Open(kKey, platform::KEY_READ), platform::ERROR_FILE_NOT_FOUND);
  std::string text;
  platform::RegistryKey reopened;
  ASSERT_EQ(reopened.Open(platform::Hive::kCurrentUser, kKey, platform::KEY_READ), platform::ERROR_SUCCESS);
  EXPECT_EQ(reopened.QueryString("LAST_USER", text), platform::ERROR_SUCCESS);
  EXPECT_EQ(text, "ann");
}

}  // namespace

namespace {

// A store of secrets in a shared root: its readers' group, not everyone, and every writer that
// opens it puts that right again.
TEST(SecretStoreTest, IsReadableByItsGroupOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the store a group of another user";
  testing_support::TempMachine machine;
  std::filesystem::permissions(machine.root(), std::filesystem::perms(0755));
  const auto store = machine.root() / "secrets.db";
  constexpr gid_t kReaders = 65534;
  for (int open = 0; open < 2; ++open) {
    platform::StoreConnection connection = platform::OpenStore(store, 1000, kReaders);
    ASSERT_NE(connection.db, nullptr);
    sqlite3_close(connection.db);
    struct stat st {};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "open " << open;
    EXPECT_EQ(st.st_gid, kReaders) << "open " << open;
    // Someone opened it up meanwhile; the next writer closes it again.
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    ASSERT_EQ(chown(store.c_str(), 0, 0), 0);
  }
}

}  // namespace
