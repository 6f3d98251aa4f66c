/*
 * Tests GroupStore, which keeps the group file and each user's file in a data folder and
 * synchronises them with a service through FakeService. Each query carries the file's MD5, or 0
 * when the file is missing. Only a RESPONSE=1 reply that also carries data replaces the file, and
 * the replacement clears abandoned temporaries. An unreachable service leaves the store offline
 * and the local file in use. Every store is built on the fixture's data folder with group "acme"
 * and kGuid. ServeWhenMissing answers with data only when the query reports checksum 0, so a later
 * sync that has a file gets no new data.
 */
#include "control/service/group_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/service/data_file_scrambler.h"
#include "control/service/lookup_key.h"
#include "control/service/settings_store.h"
#include "platform/md5.h"
#include "platform/registry.h"
#include "tests/control/fake_service.h"

namespace {

using namespace control;
using service_testing::FakeService;
using service_testing::Reply;
namespace fs = std::filesystem;

// Sent unchanged in the GUID= field of every query, as the expected query texts in the first test
// show.
constexpr const char* kGuid = "{01234567-89AB-cdef-0123-456789ABCDEF}";

// The scrambled text form in which the store writes files and the service sends data; tests
// compare files with Hex(plain), never with the plain text.
std::string Hex(std::string_view plain) { return DataFileScrambler::ScrambleToText(plain); }

class GroupStoreTest : public service_testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    fs::create_directories(folder());
  }
  fs::path folder() const { return root() / "data"; }
  // The folder is handed to the store as a setting string ending in a backslash;
  // DataThatCannotBeStoredFailsTheSync passes a path without one.
  std::string folder_setting() const { return folder().string() + "\\"; }
  // With the default empty user, queries carry "UN=" with nothing after it.
  GroupStore Store(const FakeService& service, std::string user = "") const {
    GroupStore store(folder_setting(), "acme", kGuid, service.endpoint());
    store.set_user(std::move(user));
    return store;
  }
  void WriteFile(std::string_view name, std::string_view contents) const {
    // Binary mode keeps "\r\n" byte for byte, so files match the scrambled texts exactly.
    std::ofstream(folder() / name, std::ios::binary) << contents;
  }
  // Reads the raw bytes; a missing file gives an empty string.
  std::string FileText(std::string_view name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Sends `plain` (scrambled) whenever the client has no file yet, else accepts without data.
FakeService::Handler ServeWhenMissing(std::string plain, const char* data_key = "GROUPDATA=") {
  return [plain = std::move(plain), data_key](const std::string& query) {
    // "CKSUM=0&" matches both GROUPCKSUM=0& and USERCKSUM=0&, and never a 32-digit MD5, because
    // the & must follow a lone 0.
    if (query.find("CKSUM=0&") == std::string::npos) return Reply{200, "RESPONSE=1\n"};
    return Reply{200, "RESPONSE=1\n" + std::string(data_key) + Hex(plain) + "\n"};
  };
}

TEST_F(GroupStoreTest, SyncSendsZeroForAMissingFileThenItsMd5) {
  FakeService service(ServeWhenMissing("USERS=kim\r\n"));
  GroupStore store = Store(service);
  std::int32_t response = 0;
  EXPECT_TRUE(store.SyncDataFile(kGroupDataFile, &response));
  EXPECT_EQ(response, 1);
  EXPECT_EQ(FileText("group.hsh"), Hex("USERS=kim\r\n"));
  // The MD5 is taken between the two syncs, from the file the first sync wrote; the second reply
  // carries no data, so the file it describes stays in place.
  const std::string md5 = platform::FileMd5(folder() / "group.hsh");
  EXPECT_TRUE(store.SyncDataFile(kGroupDataFile));
  EXPECT_EQ(service.queries(),
            (std::vector<std::string>{
                std::string("GN=acme&UN=&GROUPCKSUM=0&AUTH=1&GUID=") + kGuid,
                "GN=acme&UN=&GROUPCKSUM=" + md5 + "&AUTH=1&GUID=" + kGuid}));
}

TEST_F(GroupStoreTest, UserFileSendsTheUserChecksum) {
  FakeService service(ServeWhenMissing("UPW=pw\r\n", "USERDATA="));
  GroupStore store = Store(service, "kim");
  EXPECT_TRUE(store.SyncDataFile(UserDataFileName("kim")));
  EXPECT_EQ(service.queries().at(0), std::string("GN=acme&UN=kim&USERCKSUM=0&AUTH=1&GUID=") + kGuid);
  EXPECT_EQ(FileText("kim.hsh"), Hex("UPW=pw\r\n"));
}

TEST_F(GroupStoreTest, FileIsReplacedOnlyWhenTheServiceSendsData) {
  const struct {
    const char* what;
    std::string body;
    bool result;
    std::int32_t response;
    std::string file;
  } cases[] = {
      {"accepted without data", "RESPONSE=1\n", true, 1, "OLD"},
      {"group data", "RESPONSE=1\nGROUPDATA=NEW\n", true, 1, "NEW"},
      {"user data", "RESPONSE=1\nUSERDATA=NEWU\n", true, 1, "NEWU"},
      {"group data wins over user data", "USERDATA=U\nGROUPDATA=G\nRESPONSE=1\n", true, 1, "G"},
      {"account error", "RESPONSE=99\nGROUPDATA=NEW\n", false, 99, "OLD"},
      {"no response", "GROUPDATA=NEW\n", false, 0, "OLD"},
  };
  // Each case starts from a plain "OLD" file, and the expected file holds the reply's data value
  // exactly as sent, so the store writes the received value without changing it.
  for (const auto& c : cases) {
    WriteFile("group.hsh", "OLD");
    FakeService service([&](const std::string&) { return Reply{200, c.body}; });
    GroupStore store = Store(service);
    // The -7 start value shows that every outcome overwrites the response, including 0 when the
    // reply has no RESPONSE= line.
    std::int32_t response = -7;
    EXPECT_EQ(store.SyncDataFile(kGroupDataFile, &response), c.result) << c.what;
    EXPECT_EQ(response, c.response) << c.what;
    EXPECT_EQ(FileText("group.hsh"), c.file) << c.what;
    // A reply, even an account error, counts as reaching the service, so the store never goes
    // offline here.
    EXPECT_FALSE(store.offline()) << c.what;
  }
  // After six replacements only group.hsh remains in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

// Temporaries left by a writer killed before its rename go with the next replacement of that
// file; ones young enough to belong to a writer still at work, and other files, stay.
TEST_F(GroupStoreTest, ReplacementClearsTemporariesAbandonedByAKilledWriter) {
  // Backdating by an hour marks a temporary as abandoned; a file written just now counts as
  // belonging to a writer still at work.
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const struct {
    const char* name;
    bool old;
    bool stays;
  } files[] = {
      {"group.hsh.a1B2c3", true, false},
      {"group.hsh.Zz9Yy8", false, true},
      {"kim.hsh.a1B2c3", true, true},
      {"group.hsh.bak", true, true},
      {"group.hsh.notes.txt", true, true},
  };
  for (const auto& file : files) {
    WriteFile(file.name, "partial");
    // Only the old group.hsh temporary with a six-character suffix goes; the young one, the other
    // file's temporary, and .bak and .notes.txt stay.
    if (file.old) fs::last_write_time(folder() / file.name, hour_ago);
  }
  FakeService service(ServeWhenMissing("USERS=kim\r\n"));
  ASSERT_TRUE(Store(service).SyncDataFile(kGroupDataFile));
  EXPECT_EQ(FileText("group.hsh"), Hex("USERS=kim\r\n"));
  for (const auto& file : files) EXPECT_EQ(fs::exists(folder() / file.name), file.stays) << file.name;
}

TEST_F(GroupStoreTest, UnreachableServiceSetsOfflineAndKeepsTheFile) {
  WriteFile("group.hsh", Hex("GPW=local\r\n"));
  // Port 1 on the loopback address gives a refused connection, so the sync fails without any
  // reply.
  GroupStore store(folder_setting(), "acme", kGuid, {.url = "http://127.0.0.1:1/v700.php"});
  std::int32_t response = 0;
  // GetPassword still answers from the local file, and the file is left untouched.
  EXPECT_EQ(store.GetPassword(kGroupDataFile, &response), "local");
  EXPECT_EQ(response, kResponseUnreachable);
  EXPECT_TRUE(store.offline());
  EXPECT_EQ(FileText("group.hsh"), Hex("GPW=local\r\n"));
}

TEST_F(GroupStoreTest, DataThatCannotBeStoredFailsTheSync) {
  FakeService service(ServeWhenMissing("USERS=kim\r\n"));
  // The folder does not exist, so the service accepts (response 1) but the data cannot be written
  // and the sync reports failure.
  GroupStore store((root() / "missing").string(), "acme", kGuid, service.endpoint());
  std::int32_t response = 0;
  EXPECT_FALSE(store.SyncDataFile(kGroupDataFile, &response));
  EXPECT_EQ(response, 1);
}

TEST_F(GroupStoreTest, ChecksumsAndReadsOfOddFiles) {
  FakeService unused([](const std::string&) { return Reply{}; });
  const GroupStore store = Store(unused);
  // A missing file checksums as "0" and reads as empty.
  EXPECT_EQ(store.ComputeChecksum("none.hsh"), "0");
  EXPECT_EQ(store.ReadDataFile("none.hsh"), "");
  WriteFile("empty.hsh", "");
  // The MD5 of zero bytes, so an empty file is told apart from a missing one.
  EXPECT_EQ(store.ComputeChecksum("empty.hsh"), "d41d8cd98f00b204e9800998ecf8427e");
  WriteFile("damaged.hsh", "XYZ\r\nGPW=");
  // An unscrambled file does not yield the GPW= value through ReadDataFile.
  EXPECT_EQ(LookupKey(store.ReadDataFile("damaged.hsh"), "GPW="), "");
}

TEST_F(GroupStoreTest, GroupPasswordIsCopiedToTheSettingEvenWhenEmpty) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
  // The first query gets the size, the second fills a string of that size.
  const auto stored_gpw = [&] {
    platform::DWORD size = 0;
    EXPECT_EQ(key.QueryValue("GPW", nullptr, nullptr, &size), platform::ERROR_SUCCESS);
    std::string text(size, '\0');
    key.QueryValue("GPW", nullptr, text.data(), &size);
    return text;
  };
  const struct {
    const char* what;
    std::string file;
    std::string password;
  } cases[] = {
      {"GPW= present", "GPW=grp\r\nUSERS=a\r\n", "grp"},
      {"GPW= absent", "USERS=a\r\n", ""},
  };
  for (const auto& c : cases) {
    FakeService service(ServeWhenMissing(c.file));
    // Removing the file makes each case's sync send checksum 0 and receive that case's data.
    fs::remove(folder() / "group.hsh");
    GroupStore store = Store(service);
    EXPECT_EQ(store.GetPassword(kGroupDataFile), c.password) << c.what;
    // The setting holds the scrambled password, and when GPW= is absent it still holds Hex("").
    EXPECT_EQ(stored_gpw(), Hex(c.password)) << c.what;
  }
}

TEST_F(GroupStoreTest, UserPasswordComesFromUpw) {
  const struct {
    const char* what;
    std::string file;
    std::string password;
  } cases[] = {
      {"UPW= present", "MASK=3\r\nUPW=pw\r\n", "pw"},
      {"no UPW= line: nobody can log in", "MASK=3\r\nGPW=pw\r\n", ""},
  };
  for (const auto& c : cases) {
    FakeService service(ServeWhenMissing(c.file, "USERDATA="));
    fs::remove(folder() / "kim.hsh");
    // Only UPW= counts for a user file; a GPW= line there gives an empty password.
    EXPECT_EQ(Store(service, "kim").GetPassword(UserDataFileName("kim")), c.password) << c.what;
  }
}

TEST_F(GroupStoreTest, LoginLoadsMaskRulesOverrideFragmentAndUsers) {
  WriteFile("group.hsh", Hex("GPW=g\r\nUSERS=kim,ann\r\nOVERRIDE=4\r\n"));
  WriteFile("kim.hsh", Hex("UPW=pw\r\nMASK=12\r\nPASS=K=1\r\nCRULE=7:0:10.0.0.0/8:*:*:\r\n"
                           "SRULE=5:/:x(a.)(b.):shown\r\n"));
  WriteFile("ann.hsh", Hex("UPW=pw\r\n"));
  FakeService service([](const std::string&) { return Reply{200, "RESPONSE=1\n"}; });
  GroupStore store = Store(service, "kim");
  PolicyState policy;

  EXPECT_EQ(store.GetUserNames(), "kim,ann");
  store.LoadUserMaskAndRules("kim.hsh", policy);
  EXPECT_EQ(policy.user_mask.Get(), 12);
  EXPECT_TRUE(policy.custom_rules.Lock()->Find(7) != nullptr);
  EXPECT_TRUE(policy.site_rules.Lock()->Find(5) != nullptr);
  EXPECT_EQ(store.GetOverride(kGroupDataFile), 4);
  EXPECT_EQ(store.GetQueryFragment("kim.hsh"), "K=1");

  store.LoadUserMaskAndRules("ann.hsh", policy);
  // Without a MASK= line the mask becomes -1, all bits set.
  EXPECT_EQ(policy.user_mask.Get(), -1) << "no MASK= blocks every category";
  // Loading a user whose file has no rules does not clear rules loaded for an earlier user.
  EXPECT_TRUE(policy.custom_rules.Lock()->Find(7) != nullptr) << "rules of an earlier login stay";
  EXPECT_EQ(store.GetOverride("ann.hsh"), -1);
  EXPECT_EQ(store.GetQueryFragment("ann.hsh"), "");
  EXPECT_EQ(service.queries().size(), 3u) << "mask loads synchronise; override and fragment do not";
}

TEST_F(GroupStoreTest, UserNamesThatLeaveTheDataFolderHaveNoFile) {
  const std::string outside = Hex("UPW=outside\r\n");
  std::ofstream(root() / "x.hsh") << outside;
  FakeService service(ServeWhenMissing("UPW=new\r\n", "USERDATA="));
  // The names hold a separator or are "." or "..".
  for (const char* user : {"../x", "a/b", "a\\b", ".", ".."}) {
    EXPECT_EQ(UserDataFileName(user), "") << user;
    GroupStore store = Store(service, user);
    EXPECT_EQ(store.GetPassword(UserDataFileName(user)), "") << user;
    // The name built without the check is refused by the store as well.
    const std::string name = std::string(user) + ".hsh";
    // "." and ".." have no separator, so ".hsh" and "...hsh" stay inside the folder and are not
    // tried directly.
    if (name.find_first_of("/\\") == std::string::npos) continue;
    EXPECT_EQ(store.ComputeChecksum(name), "0") << user;
    EXPECT_EQ(store.GetPassword(name), "") << user;
  }
  // No call created any file in the data folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 0);
  std::ifstream in(root() / "x.hsh");
  // The file one level up, which "../x" would reach, is unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), outside);
  EXPECT_EQ(UserDataFileName("kim"), "kim.hsh");
}

// Readers never see part of a file while another thread keeps replacing it: each read decodes to
// one of the two whole texts.
TEST_F(GroupStoreTest, ReadersDuringReplacementSeeWholeFiles) {
  // Long texts make each write slow enough for reads to overlap it.
  const std::string first = "USERS=" + std::string(200000, 'a') + "\r\n";
  const std::string second = "USERS=" + std::string(300000, 'b') + "\r\n";
  std::atomic<int> served = 0;
  FakeService service([&](const std::string&) {
    // served starts at 0, so the first reply sends first, the second sends second, and so on;
    // every reply carries data, so each of the 60 syncs replaces the file.
    return Reply{200, "RESPONSE=1\nGROUPDATA=" + Hex(++served % 2 ? first : second) + "\n"};
  });
  WriteFile("group.hsh", Hex(first));

  std::atomic<bool> writing = true;
  std::atomic<int> bad_reads = 0;
  std::atomic<int> reads = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      // Each reader has a store of its own on the same folder.
      const GroupStore reader = Store(service);
      while (writing) {
        const std::string text = reader.ReadDataFile(kGroupDataFile);
        if (text != first && text != second) ++bad_reads;
        ++reads;
      }
    });
  }
  GroupStore writer = Store(service);
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(writer.SyncDataFile(kGroupDataFile));
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad_reads, 0);
}

}  // namespace
