/*
 * PublishCatalogAnswer writes "catalog-answer" into the run directory, recording whether the
 * catalog file winsock.db holds a given provider. PublishedCatalogAnswer returns that true or
 * false only while the answer names the same provider, the file and its folder pass ownership and
 * permission checks, and the catalog has not changed since publishing. In every other case it
 * gives nullopt, and CatalogHoldsProviderAsPublished reads the catalog itself. SetUp installs
 * kProvider before each test.
 */
#include "platform/catalog_answer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/machine_root.h"
#include "platform/socket_catalog.h"
#include "tests/support/temp_machine.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

const Guid kProvider = *GuidFromString("2f6e1c0a-5b7d-4e3f-9a21-c4d8e6f0b137");
const Guid kOther = *GuidFromString("7a0c3e5f-1b2d-4c6e-8f90-a1b2c3d4e5f6");

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }

class CatalogAnswerTest : public testing_support::MachineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(Install(kProvider)); }
  // Installs a provider entry marked as layered, since only ChainLen is set; true when
  // WSCInstallProvider returns 0.
  static bool Install(const Guid& provider) {
    WSAPROTOCOL_INFOW record;
    record.ProtocolChain.ChainLen = LAYERED_PROTOCOL;
    int error = 0;
    return WSCInstallProvider(provider, u"/opt/layer.dll", &record, 1, &error) == 0;
  }
  fs::path AnswerFile() const { return RunDirectory() / "catalog-answer"; }
};

TEST_F(CatalogAnswerTest, PublishedAnswerIsBelievedOnlyWhileTheCatalogIsUnchanged) {
  ASSERT_TRUE(PublishCatalogAnswer(kProvider));
  EXPECT_EQ(PublishedCatalogAnswer(kProvider), true);
  EXPECT_EQ(PublishedCatalogAnswer(kOther), std::nullopt) << "an answer names its provider";

  // Removed: the answer "held" is stale and the catalog itself is read.
  int error = 0;
  ASSERT_EQ(WSCDeinstallProvider(kProvider, &error), 0);
  // After deinstalling, the stored "held" no longer counts, and the catalog's own answer, not
  // held, is used.
  EXPECT_EQ(PublishedCatalogAnswer(kProvider), std::nullopt);
  EXPECT_FALSE(CatalogHoldsProviderAsPublished(kProvider));

  // Published while absent, then installed again: the stale "not held" does not switch it off.
  ASSERT_TRUE(PublishCatalogAnswer(kProvider));
  EXPECT_EQ(PublishedCatalogAnswer(kProvider), false);
  ASSERT_TRUE(Install(kProvider));
  EXPECT_EQ(PublishedCatalogAnswer(kProvider), std::nullopt);
  EXPECT_TRUE(CatalogHoldsProviderAsPublished(kProvider));

  // The catalog put back byte for byte as it was when "not held" was published: a new file time.
  ASSERT_TRUE(PublishCatalogAnswer(kProvider));
  const std::string held_catalog = Bytes(root() / "winsock.db");
  ASSERT_EQ(WSCDeinstallProvider(kProvider, &error), 0);
  ASSERT_TRUE(PublishCatalogAnswer(kProvider));
  ASSERT_EQ(PublishedCatalogAnswer(kProvider), false);
  // Identical bytes written back still give the catalog a new file time, and that alone makes the
  // stored answer stale.
  Write(root() / "winsock.db", held_catalog);
  EXPECT_EQ(PublishedCatalogAnswer(kProvider), std::nullopt);
  EXPECT_TRUE(CatalogHoldsProviderAsPublished(kProvider));
}

// Each case rewrites the good answer with mode 0600 and checks that it is believed. It then spoils
// the answer one way and expects nullopt, with the catalog read directly. The chown case runs only
// as root, and the folder goes back to 0700 after every case.
TEST_F(CatalogAnswerTest, AnythingButAMatchingAnswerOfTheFoldersOwnerFallsBackToTheCatalog) {
  ASSERT_TRUE(PublishCatalogAnswer(kProvider));
  const std::string good = Bytes(AnswerFile());
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& answer, const std::string& good);
    bool needs_root;
  };
  const Case cases[] = {
      {"no file", [](const fs::path& a, const std::string&) { fs::remove(a); }, false},
      {"garbage of the right size", [](const fs::path& a, const std::string& g) { Write(a, std::string(g.size(), '\x5a')); }, false},
      {"cut short", [](const fs::path& a, const std::string& g) { Write(a, g.substr(0, g.size() - 1)); }, false},
      {"one byte more", [](const fs::path& a, const std::string& g) { Write(a, g + '\0'); }, false},
      {"its group may write it", [](const fs::path& a, const std::string&) { chmod(a.c_str(), 0620); }, false},
      {"a link to a good answer",
       [](const fs::path& a, const std::string& g) {
         Write(a.parent_path() / "elsewhere", g);
         fs::remove(a);
         fs::create_symlink(a.parent_path() / "elsewhere", a);
       },
       false},
      {"in a folder others may write", [](const fs::path& a, const std::string&) { chmod(a.parent_path().c_str(), 0703); }, false},
      {"someone else's file", [](const fs::path& a, const std::string&) { ASSERT_EQ(chown(a.c_str(), 4242, 4242), 0); }, true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    fs::remove(AnswerFile());
    Write(AnswerFile(), good);
    chmod(AnswerFile().c_str(), 0600);
    ASSERT_EQ(PublishedCatalogAnswer(kProvider), true) << "the good answer before it is spoilt";
    c.spoil(AnswerFile(), good);
    EXPECT_EQ(PublishedCatalogAnswer(kProvider), std::nullopt);
    EXPECT_TRUE(CatalogHoldsProviderAsPublished(kProvider));
    chmod(AnswerFile().parent_path().c_str(), 0700);
  }
}

// After FollowInstalledMachine(4242), RunDirectoryToRead must give either nothing or the service's
// control folder under kServiceRunBase, owned by someone other than the caller. FollowEnvironment
// then returns it to the user's own run directory.
TEST_F(CatalogAnswerTest, TheInstalledMachineNeverReadsTheUsersOwnFolder) {
  ASSERT_TRUE(PublishCatalogAnswer(kProvider));
  const fs::path own = RunDirectory();
  FollowInstalledMachine(4242);
  const std::optional<ReadableRunDirectory> folder = RunDirectoryToRead();
  FollowEnvironment();
  // Only the service's control folder, after its checks, may speak for the installed catalog.
  ASSERT_TRUE(!folder || folder->path == fs::path(kServiceRunBase) / "4242" / "control");
  if (folder) {
    EXPECT_NE(folder->owner, geteuid());
  }
  EXPECT_EQ(RunDirectoryToRead()->path, own) << "following its environment, the user's own folder";
}

// Without winsock.db, publishing fails, the provider counts as not held, and no call creates the
// catalog.
TEST_F(CatalogAnswerTest, NoCatalogNoAnswerAndNothingCreated) {
  fs::remove(root() / "winsock.db");
  EXPECT_FALSE(PublishCatalogAnswer(kProvider));
  EXPECT_FALSE(CatalogHoldsProviderAsPublished(kProvider));
  EXPECT_FALSE(fs::exists(root() / "winsock.db"));
}

}  // namespace
