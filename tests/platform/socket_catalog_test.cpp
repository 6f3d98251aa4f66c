/*
 * Checks a socket provider catalog stored in winsock.db under the test machine's root. The catalog
 * is driven through the install, deinstall, enumerate, path and order calls and read back with
 * Catalog() and Ids(). The first access seeds six base records under two provider GUIDs with ids
 * 1001 to 1006. Installs append records with new ids, keep every field, and are refused as a whole
 * on bad input. Errors come back through the int out-parameter, except from the write-order call,
 * which returns its code directly. Later tests cover the read-only presence query, a damaged store
 * and two processes installing at once.
 */
#include "platform/socket_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/platform/catalog_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

using namespace platform;
using catalog_testing::Catalog;
using catalog_testing::Ids;

namespace {

// Every install here records this provider path, and the path tests read it back unchanged.
const std::u16string kPath = u"/opt/providers/test.dll";

// Fills every field with a distinct, mostly non-default value, including a negative offset, the
// largest DWORD and chain entries from 900 upward, so a stored copy that dropped, narrowed or
// reordered any field would compare unequal. The name is copied up to WSAPROTOCOL_LEN characters,
// and chain_length defaults to a base provider.
WSAPROTOCOL_INFOW Record(std::u16string_view name, int chain_length = BASE_PROTOCOL) {
  WSAPROTOCOL_INFOW record;
  record.dwServiceFlags1 = XP1_GUARANTEED_DELIVERY | XP1_IFS_HANDLES;
  record.dwServiceFlags2 = 2;
  record.dwServiceFlags3 = 3;
  record.dwServiceFlags4 = 4;
  record.dwProviderFlags = PFL_HIDDEN;
  record.ProtocolChain.ChainLen = chain_length;
  for (int i = 0; i < MAX_PROTOCOL_CHAIN; ++i) record.ProtocolChain.ChainEntries[i] = 900 + i;
  record.iVersion = 2;
  record.iAddressFamily = kFamilyInet6;
  record.iMaxSockAddr = 28;
  record.iMinSockAddr = 24;
  record.iSocketType = kSocketStream;
  record.iProtocol = kProtocolTcp;
  record.iProtocolMaxOffset = -5;
  record.iNetworkByteOrder = 1;
  record.iSecurityScheme = 7;
  record.dwMessageSize = 0xFFFFFFFF;
  record.dwProviderReserved = 0x12345678;
  name.copy(record.szProtocol, WSAPROTOCOL_LEN);
  return record;
}

// Installs the records under provider with kPath and returns the call's result; the error slot is
// optional and falls back to a local.
int Install(const Guid& provider, const std::vector<WSAPROTOCOL_INFOW>& records,
            int* error = nullptr) {
  int ignored = 0;
  return WSCInstallProvider(provider, kPath.c_str(), records.data(),
                            static_cast<DWORD>(records.size()), error ? error : &ignored);
}

using SocketCatalog = testing_support::MachineTest;

// The first Catalog() seeds the store. Each seeded record must be a base provider whose chain
// holds its own id, carry IFS handles and a name, use address sizes of 28 for IPv6 and 16 for
// IPv4, and have a readable provider path. The kinds must be stream/TCP, datagram/UDP and raw/IP
// for each family.
TEST_F(SocketCatalog, FirstUseSeedsBaseProvidersOfBothFamilies) {
  auto records = Catalog();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(Ids(records), (std::vector<DWORD>{1001, 1002, 1003, 1004, 1005, 1006}));

  std::set<std::tuple<int, int, int>> kinds;
  for (const auto& record : records) {
    SCOPED_TRACE(record.dwCatalogEntryId);
    EXPECT_EQ(record.ProtocolChain.ChainLen, BASE_PROTOCOL);
    EXPECT_EQ(record.ProtocolChain.ChainEntries[0], record.dwCatalogEntryId);
    EXPECT_NE(record.dwServiceFlags1 & XP1_IFS_HANDLES, 0u);
    EXPECT_NE(record.szProtocol[0], u'\0');
    const int address_size = record.iAddressFamily == kFamilyInet6 ? 28 : 16;
    EXPECT_EQ(record.iMaxSockAddr, address_size);
    EXPECT_EQ(record.iMinSockAddr, address_size);
    kinds.insert({record.iAddressFamily, record.iSocketType, record.iProtocol});

    WCHAR path[MAX_PATH + 1];
    int length = MAX_PATH + 1;
    int error = 0;
    EXPECT_EQ(WSCGetProviderPath(record.ProviderId, path, &length, &error), 0) << error;
  }
  EXPECT_EQ(kinds, (std::set<std::tuple<int, int, int>>{
                       {kFamilyInet, kSocketStream, kProtocolTcp},
                       {kFamilyInet, kSocketDatagram, kProtocolUdp},
                       {kFamilyInet, kSocketRaw, kProtocolIp},
                       {kFamilyInet6, kSocketStream, kProtocolTcp},
                       {kFamilyInet6, kSocketDatagram, kProtocolUdp},
                       {kFamilyInet6, kSocketRaw, kProtocolIp},
                   }));
}

TEST_F(SocketCatalog, SeedIsWrittenOnlyOnce) {
  // Guid has no ordering, so the set compares the string forms.
  std::set<Guid, bool (*)(const Guid&, const Guid&)> providers(
      [](const Guid& a, const Guid& b) { return GuidToString(a) < GuidToString(b); });
  for (const auto& record : Catalog()) providers.insert(record.ProviderId);
  ASSERT_EQ(providers.size(), 2u);
  for (const auto& provider : providers) {
    int error = 0;
    EXPECT_EQ(WSCDeinstallProvider(provider, &error), 0) << error;
  }
  DWORD size = 0;
  int error = 0;
  // Once both providers are removed, enumeration succeeds with size 0, so the seed is not written
  // again while a store exists.
  EXPECT_EQ(WSCEnumProtocols(nullptr, &size, &error), 0);
  EXPECT_EQ(size, 0u);
}

TEST_F(SocketCatalog, EnumerationReportsTheSizeItNeeds) {
  // This is six seeded records' worth of bytes; the buffer holds eight so that the larger case has
  // room.
  const DWORD needed = 6 * sizeof(WSAPROTOCOL_INFOW);
  std::vector<WSAPROTOCOL_INFOW> buffer(8);
  struct Case {
    const char* what;
    WSAPROTOCOL_INFOW* buffer;
    DWORD size;
    int result;
    DWORD size_after;
  };
  // Each failure sets size to the bytes needed and error to WSAENOBUFS, even for a null buffer
  // that claims enough size. Success returns the record count and leaves a large enough size
  // untouched, so the larger case keeps eight records' worth.
  const Case cases[] = {
      {"no buffer", nullptr, 0, SOCKET_ERROR, needed},
      {"no buffer, size claimed", nullptr, needed, SOCKET_ERROR, needed},
      {"one record short", buffer.data(), needed - 1, SOCKET_ERROR, needed},
      {"exact", buffer.data(), needed, 6, needed},
      {"larger", buffer.data(), 8 * sizeof(WSAPROTOCOL_INFOW), 6, 8 * sizeof(WSAPROTOCOL_INFOW)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD size = c.size;
    int error = 0;
    EXPECT_EQ(WSCEnumProtocols(c.buffer, &size, &error), c.result);
    EXPECT_EQ(size, c.size_after);
    if (c.result == SOCKET_ERROR) {
      EXPECT_EQ(error, WSAENOBUFS);
    }
  }
  int error = 0;
  // A null size pointer fails with WSAEFAULT rather than WSAENOBUFS.
  EXPECT_EQ(WSCEnumProtocols(buffer.data(), nullptr, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEFAULT);
}

TEST_F(SocketCatalog, InstallKeepsEveryFieldAndAssignsIdsAtTheEnd) {
  const auto before = Catalog();
  // A layer (chain 0) whose name needs a surrogate pair, a chain of 3 whose name fills
  // WSAPROTOCOL_LEN, and an empty name.
  std::vector<WSAPROTOCOL_INFOW> records = {
      Record(u"Layer \u00e9t\u00e9 \U0001D11E", 0),
      Record(std::u16string(WSAPROTOCOL_LEN, u'n'), 3),
      Record(u""),
  };
  records[0].ProviderId = Guid::Create();  // replaced by the provider GUID
  records[0].dwCatalogEntryId = 42;        // replaced by the catalog's id
  const Guid provider = Guid::Create();
  int error = 0;
  ASSERT_EQ(Install(provider, records, &error), 0) << error;

  auto after = Catalog();
  ASSERT_EQ(after.size(), before.size() + records.size());
  // The earlier records stay first and unchanged, and the new ones follow in the order given.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  std::set<DWORD> ids;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& stored = after[before.size() + i];
    // New ids start above the seeded 1001 to 1006, and all of them must be distinct.
    EXPECT_GT(stored.dwCatalogEntryId, 1006u);
    ids.insert(stored.dwCatalogEntryId);
    // Apart from the provider GUID and the catalog id, the stored record must equal the passed one
    // field for field.
    WSAPROTOCOL_INFOW expected = records[i];
    expected.ProviderId = provider;
    expected.dwCatalogEntryId = stored.dwCatalogEntryId;
    EXPECT_EQ(stored, expected) << i;
  }
  EXPECT_EQ(ids.size(), records.size());

  WCHAR path[MAX_PATH + 1];
  int length = MAX_PATH + 1;
  ASSERT_EQ(WSCGetProviderPath(provider, path, &length, &error), 0) << error;
  EXPECT_EQ(std::u16string(path), kPath);
}

TEST_F(SocketCatalog, InstallRefusesBadArgumentsAndChangesNothing) {
  const Guid seeded = Catalog().front().ProviderId;
  const std::u16string longest(MAX_PATH, u'p');
  const std::u16string too_long(MAX_PATH + 1, u'p');
  // A name that fills every szProtocol slot and has no terminator.
  WSAPROTOCOL_INFOW unterminated = Record(u"");
  std::fill(std::begin(unterminated.szProtocol), std::end(unterminated.szProtocol), u'x');

  struct Case {
    const char* what;
    Guid provider;
    const WCHAR* path;
    std::vector<WSAPROTOCOL_INFOW> records;
    bool null_list;
    int error;
  };
  // Each case fails with SOCKET_ERROR and its listed code and leaves the catalog as it was. The
  // last case shows that a bad record after a good one rejects the whole install rather than
  // storing the first record.
  const Case cases[] = {
      {"provider already installed", seeded, kPath.c_str(), {Record(u"a")}, false, WSAEINVAL},
      {"no records", Guid::Create(), kPath.c_str(), {}, false, WSAEINVAL},
      {"null list", Guid::Create(), kPath.c_str(), {Record(u"a")}, true, WSAEFAULT},
      {"null path", Guid::Create(), nullptr, {Record(u"a")}, false, WSAEFAULT},
      {"empty path", Guid::Create(), u"", {Record(u"a")}, false, WSAEINVAL},
      {"path too long", Guid::Create(), too_long.c_str(), {Record(u"a")}, false, WSAEINVAL},
      {"chain too long", Guid::Create(), kPath.c_str(), {Record(u"a", 8)}, false, WSAEINVAL},
      {"negative chain", Guid::Create(), kPath.c_str(), {Record(u"a", -1)}, false, WSAEINVAL},
      {"bad record after a good one", Guid::Create(), kPath.c_str(),
       {Record(u"a"), unterminated}, false, WSAEINVAL},
  };
  const auto before = Catalog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int error = 0;
    EXPECT_EQ(WSCInstallProvider(c.provider, c.path, c.null_list ? nullptr : c.records.data(),
                                 static_cast<DWORD>(c.records.size()), &error),
              SOCKET_ERROR);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Catalog(), before);
  }

  const Guid fits = Guid::Create();
  int error = 0;
  // A path of exactly MAX_PATH characters is accepted while one more was refused; the first seeded
  // record serves as the record.
  EXPECT_EQ(WSCInstallProvider(fits, longest.c_str(), before.data(), 1, &error), 0) << error;
}

TEST_F(SocketCatalog, DeinstallRemovesEveryRecordOfTheProviderAndIdsAreNotReused) {
  const Guid provider = Guid::Create();
  ASSERT_EQ(Install(provider, {Record(u"a"), Record(u"b")}), 0);
  const auto installed = Catalog();
  const Guid seeded = installed.front().ProviderId;

  int error = 0;
  ASSERT_EQ(WSCDeinstallProvider(provider, &error), 0) << error;
  // Removing the seeded provider drops its three records, so together with the two installed, five
  // are gone.
  ASSERT_EQ(WSCDeinstallProvider(seeded, &error), 0) << error;
  auto after = Catalog();
  EXPECT_EQ(after.size(), installed.size() - 5);
  for (const auto& record : after) {
    EXPECT_FALSE(record.ProviderId == provider || record.ProviderId == seeded);
  }
  WCHAR path[MAX_PATH + 1];
  int length = MAX_PATH + 1;
  // Once removed, the provider has no path, and both a second deinstall and an unknown GUID fail
  // with WSAEINVAL.
  EXPECT_EQ(WSCGetProviderPath(provider, path, &length, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);

  EXPECT_EQ(WSCDeinstallProvider(provider, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);
  EXPECT_EQ(WSCDeinstallProvider(Guid::Create(), &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);

  // The same GUID can be installed again, and its record gets an id above the highest ever given
  // rather than a freed one.
  ASSERT_EQ(Install(provider, {Record(u"c")}), 0);
  EXPECT_GT(Catalog().back().dwCatalogEntryId, installed.back().dwCatalogEntryId);
}

TEST_F(SocketCatalog, WriteOrderTakesAPermutationOnly) {
  ASSERT_EQ(Install(Guid::Create(), {Record(u"a")}), 0);
  auto ids = Ids(Catalog());
  // Six seeded records plus the one just installed.
  ASSERT_EQ(ids.size(), 7u);

  auto without_last = ids;
  without_last.pop_back();
  auto duplicated = ids;
  duplicated.back() = ids.front();
  auto unknown = ids;
  // 5 lies below the seeded range and is never assigned.
  unknown.back() = 5;
  auto extra = ids;
  extra.push_back(5);
  struct Case {
    const char* what;
    std::vector<DWORD> order;
  };
  // Any list that is not a permutation of the current ids fails with WSAEINVAL, returned directly,
  // and leaves the order unchanged.
  const Case cases[] = {
      {"an id missing", without_last}, {"an id twice", duplicated}, {"an unknown id", unknown},
      {"an extra id", extra},          {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WSCWriteProviderOrder(c.order.data(), static_cast<DWORD>(c.order.size())),
              WSAEINVAL);
    EXPECT_EQ(Ids(Catalog()), ids);
  }
  // A null list with a nonzero count fails with WSAEFAULT.
  EXPECT_EQ(WSCWriteProviderOrder(nullptr, 3), WSAEFAULT);

  std::vector<DWORD> reversed(ids.rbegin(), ids.rend());
  ASSERT_EQ(WSCWriteProviderOrder(reversed.data(), static_cast<DWORD>(reversed.size())), 0);
  EXPECT_EQ(Ids(Catalog()), reversed);

  // A later install still goes to the end of the order.
  ASSERT_EQ(Install(Guid::Create(), {Record(u"b")}), 0);
  auto after = Ids(Catalog());
  ASSERT_EQ(after.size(), 8u);
  EXPECT_TRUE(std::equal(reversed.begin(), reversed.end(), after.begin()));
}

TEST_F(SocketCatalog, ProviderPathReportsTheLengthItNeeds) {
  const Guid provider = Guid::Create();
  ASSERT_EQ(Install(provider, {Record(u"a")}), 0);
  // The needed length counts the terminator: the path's characters plus one.
  const int needed = static_cast<int>(kPath.size()) + 1;
  WCHAR path[MAX_PATH + 1] = {};
  int length = needed - 1;
  int error = 0;
  // With one slot too few, the call fails with WSAEFAULT, reports the needed length and leaves the
  // buffer unwritten; the retry with that updated length succeeds.
  EXPECT_EQ(WSCGetProviderPath(provider, path, &length, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEFAULT);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(path[0], u'\0');
  EXPECT_EQ(WSCGetProviderPath(provider, path, &length, &error), 0);
  EXPECT_EQ(std::u16string(path), kPath);
}

// The socket layer asks at every program's first connection: the answer comes without a file made,
// changed or removed beside the catalog, and a catalog that cannot be read holds nothing.
TEST_F(SocketCatalog, AskingWhetherAProviderIsHeldLeavesTheFolderAsItWas) {
  // On a fresh root the query reports false and must not create the store.
  EXPECT_FALSE(CatalogHoldsProvider(Guid::Create())) << "no catalog yet";
  EXPECT_FALSE(std::filesystem::exists(root() / "winsock.db"));
  const Guid provider = Guid::Create();
  ASSERT_EQ(Install(provider, {Record(u"a")}), 0);
  auto folder = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root())) names.insert(entry.path().filename());
    return names;
  };
  const std::set<std::string> before = folder();
  // The file names and the store's write time are captured after the install, so the queries below
  // may change neither.
  const auto written = std::filesystem::last_write_time(root() / "winsock.db");
  EXPECT_TRUE(CatalogHoldsProvider(provider));
  EXPECT_FALSE(CatalogHoldsProvider(Guid::Create()));
  EXPECT_EQ(folder(), before);
  EXPECT_EQ(std::filesystem::last_write_time(root() / "winsock.db"), written);
  std::ofstream(root() / "winsock.db") << "this is not a database, only some text of a file";
  EXPECT_FALSE(CatalogHoldsProvider(provider));
}

TEST_F(SocketCatalog, DamagedStoreFailsEveryOperation) {
  // Plain text in place of the store must make every call below fail with SOCKET_ERROR and
  // WSANO_RECOVERY.
  std::ofstream(root() / "winsock.db") << "this is not a database, only some text of a file";
  const WSAPROTOCOL_INFOW record = Record(u"a");
  const DWORD order[] = {1001};
  const std::pair<const char*, std::function<int(int*)>> operations[] = {
      {"enumerate",
       [](int* error) {
         DWORD size = 0;
         return WSCEnumProtocols(nullptr, &size, error);
       }},
      {"install",
       [&](int* error) { return WSCInstallProvider(Guid::Create(), u"x", &record, 1, error); }},
      {"deinstall", [](int* error) { return WSCDeinstallProvider(Guid::Create(), error); }},
      {"path",
       [](int* error) {
         WCHAR path[8];
         int length = 8;
         return WSCGetProviderPath(Guid::Create(), path, &length, error);
       }},
      {"order",
       [&](int* error) {
         *error = WSCWriteProviderOrder(order, 1);
         // The order call returns its code instead of filling an out-parameter, so the code is
         // stored in error and mapped to SOCKET_ERROR to fit the shared check.
         return *error == 0 ? 0 : SOCKET_ERROR;
       }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    int error = 0;
    EXPECT_EQ(operation(&error), SOCKET_ERROR);
    EXPECT_EQ(error, WSANO_RECOVERY);
  }
}

// Each child installs a run of providers of its own and then races the other for one shared GUID.
constexpr int kInstallsPerChild = 25;
// A fixed GUID, so both children try to install the same provider and only one can succeed.
const Guid kContested = *GuidFromString("0badc0de-0000-4000-8000-000000000001");

testing_support::ChildRegistration installer("catalog-installer", [](const auto& args) {
  for (int i = 0; i < kInstallsPerChild; ++i) {
    // Each name carries the child's argument, so the parent can count each child's records.
    const std::u16string name = u"child " + std::u16string(args[0].begin(), args[0].end());
    // Two records per provider, the second with chain length 2; if any of the child's own installs
    // fails, the child exits 1.
    if (Install(Guid::Create(), {Record(name), Record(name, 2)}) != 0) return 1;
  }
  // The result is not checked, since the child that loses the race is refused.
  Install(kContested, {Record(u"contested")});
  return 0;
});

TEST_F(SocketCatalog, TwoProcessesInstallingAtOnceLoseNothing) {
  auto first = testing_support::SpawnChild("catalog-installer", {"1"});
  auto second = testing_support::SpawnChild("catalog-installer", {"2"});
  EXPECT_EQ(first.Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 0);

  auto records = Catalog();
  // Six seeded records, plus two records times 25 installs for each of two children, plus one
  // contested record: 6 + 100 + 1 = 107.
  ASSERT_EQ(records.size(), 6u + 2 * 2 * kInstallsPerChild + 1);
  const auto all_ids = Ids(records);
  const std::set<DWORD> ids(all_ids.begin(), all_ids.end());
  // No id was given twice, and the lowest is still 1001.
  EXPECT_EQ(ids.size(), records.size());
  EXPECT_EQ(*ids.begin(), 1001u);
  int contested = 0;
  // Indexed by child number, so slot 0 stays unused.
  int per_child[3] = {};
  for (const auto& record : records) {
    contested += record.ProviderId == kContested;
    // The name is read up to its terminator.
    const std::u16string name = record.szProtocol;
    if (name == u"child 1") ++per_child[1];
    if (name == u"child 2") ++per_child[2];
  }
  EXPECT_EQ(contested, 1);
  EXPECT_EQ(per_child[1], 2 * kInstallsPerChild);
  EXPECT_EQ(per_child[2], 2 * kInstallsPerChild);
}

}  // namespace
