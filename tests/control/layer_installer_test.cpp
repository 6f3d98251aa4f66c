/*
 * Tests LayerInstaller on a temporary machine's socket-provider catalog. Installing adds one
 * hidden layered entry and, for each base provider, a two-entry chain from that entry to the base.
 * Each chain gets its own provider GUID and the DLL path under the Windows directory, and each
 * chain's GUID gets an empty subkey under the record key. The tests check chain names cut to fit
 * the name field, catalog order (new chains first, the layered entry last), another layer's
 * entries left alone, a second run replacing the first, and a Windows directory too long for
 * MAX_PATH stopping the install. Entry builds catalog records with unusual field values so the
 * tests can see which fields the chains copy.
 */
#include "control/layer/layer_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/message_loop.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "protocol/layer_identity.h"
#include "tests/control/layer_test_helpers.h"
#include "tests/support/temp_machine.h"

using namespace platform;
using protocol::kLayerProviderId;
using control::LayerInstaller;
using layer_testing::Catalog;
using layer_testing::Ids;
using layer_testing::InstallRecord;
using layer_testing::ProviderPath;
using layer_testing::RecordSubkeys;

namespace {

void InstallLayer() {
  LayerInstaller installer;
  installer.InstallLayer();
}

// The DLL path the installer is expected to register for the layered entry and for every chain.
std::string LayerPath() { return (WindowsDirectory() / "system" / "winorbenix.dll").string(); }

// chain_length is BASE_PROTOCOL, LAYERED_PROTOCOL or the count of entries in chain; the other
// fields get unusual values so that a chain copying its base can be checked field by field.
WSAPROTOCOL_INFOW Entry(int chain_length, std::vector<DWORD> chain, std::u16string_view name) {
  WSAPROTOCOL_INFOW record;
  // XP1_IFS_HANDLES is set so the tests can see that chains clear it.
  record.dwServiceFlags1 = XP1_CONNECTIONLESS | XP1_IFS_HANDLES;
  record.dwServiceFlags2 = 5;
  record.dwProviderFlags = PFL_MATCHES_PROTOCOL_ZERO;
  record.ProtocolChain.ChainLen = chain_length;
  std::copy(chain.begin(), chain.end(), record.ProtocolChain.ChainEntries);
  record.iVersion = 2;
  record.iAddressFamily = 6;
  record.iMaxSockAddr = 14;
  record.iMinSockAddr = 14;
  record.iSocketType = 5;
  record.iProtocol = 1256;
  record.iProtocolMaxOffset = 255;
  record.iNetworkByteOrder = 1;
  record.dwMessageSize = 1470;
  record.dwProviderReserved = 9;
  name.copy(record.szProtocol, WSAPROTOCOL_LEN);
  return record;
}

std::vector<WSAPROTOCOL_INFOW> Where(const std::vector<WSAPROTOCOL_INFOW>& records,
                                     const std::function<bool(const WSAPROTOCOL_INFOW&)>& test) {
  std::vector<WSAPROTOCOL_INFOW> found;
  std::copy_if(records.begin(), records.end(), std::back_inserter(found), test);
  return found;
}

bool IsOurs(const WSAPROTOCOL_INFOW& record) { return record.ProviderId == kLayerProviderId; }

using LayerInstall = testing_support::MachineTest;

TEST(LayerDllPath, AddsOneSeparatorAndFitsInMaxPath) {
  // "/system/winorbenix.dll" is 22 characters, so longest plus it is exactly MAX_PATH characters.
  const std::string longest(MAX_PATH - 22, 'd');
  struct Case {
    std::string directory;
    std::optional<std::string> path;
  };
  // One character more yields nullopt even when that character is a trailing separator that would
  // otherwise be dropped, so the length is checked on the directory as given.
  const Case cases[] = {
      {"/m/Windows", "/m/Windows/system/winorbenix.dll"},
      {"/m/Windows/", "/m/Windows/system/winorbenix.dll"},
      {"/", "/system/winorbenix.dll"},
      {"", "system/winorbenix.dll"},
      {longest, longest + "/system/winorbenix.dll"},
      {longest + "/", std::nullopt},
      {longest + "d", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(control::LayerDllPath(c.directory), c.path);
  }
}

TEST_F(LayerInstall, EveryBaseProviderGetsOneChainAboveIt) {
  // Base providers besides the seed: another family, an empty name, and long names that must be cut
  // (one of them where the cut would split a surrogate pair).
  const std::u16string long_name(WSAPROTOCOL_LEN, u'L');
  // 246 units, a surrogate pair and 'b'; keeping WSAPROTOCOL_LEN - 8 units would end on the pair's
  // high surrogate, so the whole pair is dropped.
  const std::u16string pair_at_cut = std::u16string(246, u'a') + u"\U0001D11Eb";
  struct Extra {
    std::u16string name;
    std::u16string chain_name;
  };
  const Extra extras[] = {
      {u"IPX/SPX [SPX II]", u"ORBENIX IPX/SPX [SPX II]"},
      {u"", u"ORBENIX "},
      {long_name, u"ORBENIX " + long_name.substr(0, WSAPROTOCOL_LEN - 8)},
      {pair_at_cut, u"ORBENIX " + std::u16string(246, u'a')},
  };
  // Chain names for the six base providers the machine starts with, in catalog order.
  std::vector<std::u16string> chain_names = {
      u"ORBENIX Tcpip [TCP/IP]",   u"ORBENIX Tcpip [UDP/IP]",   u"ORBENIX Tcpip [RAW/IP]",
      u"ORBENIX Tcpip [TCP/IPv6]", u"ORBENIX Tcpip [UDP/IPv6]", u"ORBENIX Tcpip [RAW/IPv6]"};
  for (const auto& extra : extras) {
    InstallRecord(Guid::Create(), Entry(BASE_PROTOCOL, {}, extra.name));
    chain_names.push_back(extra.chain_name);
  }
  const auto before = Catalog();
  ASSERT_EQ(before.size(), chain_names.size());

  InstallLayer();
  const auto after = Catalog();
  // One chain per base provider plus the single layered entry: 10 bases give 21 entries.
  ASSERT_EQ(after.size(), 2 * before.size() + 1);

  const auto layered = Where(after, IsOurs);
  ASSERT_EQ(layered.size(), 1u);
  WSAPROTOCOL_INFOW expected_layered;
  expected_layered.dwProviderFlags = PFL_HIDDEN;
  expected_layered.ProviderId = kLayerProviderId;
  // Catalog entry ids are assigned on install, so the expected record takes the real one.
  expected_layered.dwCatalogEntryId = layered[0].dwCatalogEntryId;
  expected_layered.iAddressFamily = 2;
  expected_layered.iMaxSockAddr = 16;
  expected_layered.iMinSockAddr = 16;
  expected_layered.iSocketType = 1;
  expected_layered.iProtocol = 6;
  std::u16string_view(u"ORBENIX_PROVIDER").copy(expected_layered.szProtocol, WSAPROTOCOL_LEN);
  EXPECT_EQ(layered[0], expected_layered);
  EXPECT_EQ(ProviderPath(kLayerProviderId), LayerPath());
  const DWORD layered_id = layered[0].dwCatalogEntryId;

  std::vector<DWORD> expected_order;
  std::set<std::string> chain_guids;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto& base = before[i];
    SCOPED_TRACE(base.dwCatalogEntryId);
    const auto chains = Where(after, [&](const auto& record) {
      return record.ProtocolChain.ChainLen == 2 &&
             record.ProtocolChain.ChainEntries[1] == base.dwCatalogEntryId;
    });
    ASSERT_EQ(chains.size(), 1u);
    const auto& chain = chains[0];
    WSAPROTOCOL_INFOW expected = base;
    // Chains copy their base except for XP1_IFS_HANDLES, the provider GUID, the entry id, the
    // chain and the name.
    expected.dwServiceFlags1 &= ~XP1_IFS_HANDLES;
    expected.ProviderId = chain.ProviderId;
    expected.dwCatalogEntryId = chain.dwCatalogEntryId;
    expected.ProtocolChain.ChainLen = 2;
    expected.ProtocolChain.ChainEntries[0] = layered_id;
    expected.ProtocolChain.ChainEntries[1] = base.dwCatalogEntryId;
    // The name field is cleared first so a shorter chain name leaves none of the base name behind.
    std::fill(std::begin(expected.szProtocol), std::end(expected.szProtocol), u'\0');
    chain_names[i].copy(expected.szProtocol, WSAPROTOCOL_LEN);
    EXPECT_EQ(chain, expected);
    // Each chain has a provider GUID of its own, neither the base's nor the layer's.
    EXPECT_FALSE(chain.ProviderId == base.ProviderId || IsOurs(chain));
    EXPECT_EQ(ProviderPath(chain.ProviderId), LayerPath());
    chain_guids.insert(GuidToString(chain.ProviderId));
    expected_order.push_back(chain.dwCatalogEntryId);
  }
  EXPECT_EQ(chain_guids.size(), before.size());

  // The new chains first, in the order of their base providers, then everything else as it was.
  for (DWORD id : Ids(before)) expected_order.push_back(id);
  expected_order.push_back(layered_id);
  // New chains in their bases' order, then the old entries as they were, then the layered entry
  // last.
  EXPECT_EQ(Ids(after), expected_order);

  auto subkeys = RecordSubkeys();
  ASSERT_TRUE(subkeys);
  // One record subkey per chain GUID, and no subkey holds any value.
  EXPECT_EQ(std::set<std::string>(subkeys->begin(), subkeys->end()), chain_guids);
  for (const auto& name : *subkeys) {
    RegistryKey subkey;
    ASSERT_EQ(subkey.Open(std::string(protocol::kLayerRecordKey) + "\\" + name, KEY_READ),
              ERROR_SUCCESS);
    RegistryValue value;
    EXPECT_EQ(subkey.EnumValue(0, value), ERROR_NO_MORE_ITEMS);
  }
}

TEST_F(LayerInstall, AnotherLayersEntriesKeepTheirOrderAfterOurChains) {
  const auto foreign = InstallRecord(Guid::Create(), Entry(LAYERED_PROTOCOL, {}, u"Other layer"));
  const DWORD f = foreign.dwCatalogEntryId;
  // Another layer's chains over bases 1001 and 1002; the three-entry one also names an id, 1099,
  // that no entry has.
  const auto over_tcp = InstallRecord(Guid::Create(), Entry(2, {f, 1001}, u"Other over TCP"));
  const auto over_udp = InstallRecord(Guid::Create(), Entry(3, {f, 1099, 1002}, u"Other UDP"));
  const auto second = InstallRecord(Guid::Create(), Entry(LAYERED_PROTOCOL, {}, u"Second layer"));
  const std::vector<DWORD> previous = {over_tcp.dwCatalogEntryId,
                                       second.dwCatalogEntryId,
                                       over_udp.dwCatalogEntryId,
                                       1001,
                                       1002,
                                       1003,
                                       f,
                                       1004,
                                       1005,
                                       1006};
  // A custom order mixing the other layer's entries among the bases, kept after our chains.
  ASSERT_EQ(WSCWriteProviderOrder(previous.data(), static_cast<DWORD>(previous.size())), 0);

  InstallLayer();
  const auto after = Catalog();
  const auto layered = Where(after, IsOurs);
  ASSERT_EQ(layered.size(), 1u);
  const auto ours = Where(after, [&](const auto& record) {
    return record.ProtocolChain.ChainLen == 2 &&
           record.ProtocolChain.ChainEntries[0] == layered[0].dwCatalogEntryId;
  });
  // Only the six base providers are layered again, never the other layer's chains.
  std::vector<DWORD> expected = Ids(ours);
  ASSERT_EQ(expected.size(), 6u);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Our six chains run over bases 1001 to 1006 in that order; none of the other layer's entries
    // gets one.
    EXPECT_EQ(ours[i].ProtocolChain.ChainEntries[1], 1001 + i);
  }
  expected.insert(expected.end(), previous.begin(), previous.end());
  expected.push_back(layered[0].dwCatalogEntryId);
  EXPECT_EQ(Ids(after), expected);
}

TEST_F(LayerInstall, SecondRunReplacesTheFirst) {
  InstallLayer();
  const auto first_subkeys = RecordSubkeys();
  ASSERT_TRUE(first_subkeys);
  ASSERT_EQ(first_subkeys->size(), 6u);

  InstallLayer();
  const auto after = Catalog();
  // Six bases, six chains and one layered entry: the first run's chains are gone, not doubled.
  ASSERT_EQ(after.size(), 13u);
  const auto layered = Where(after, IsOurs);
  ASSERT_EQ(layered.size(), 1u);
  std::set<std::string> chain_guids;
  std::set<DWORD> chained_bases;
  for (const auto& record : after) {
    if (record.ProtocolChain.ChainLen != 2) continue;
    EXPECT_EQ(record.ProtocolChain.ChainEntries[0], layered[0].dwCatalogEntryId);
    chained_bases.insert(record.ProtocolChain.ChainEntries[1]);
    chain_guids.insert(GuidToString(record.ProviderId));
  }
  EXPECT_EQ(chained_bases, (std::set<DWORD>{1001, 1002, 1003, 1004, 1005, 1006}));

  const auto second_subkeys = RecordSubkeys();
  ASSERT_TRUE(second_subkeys);
  EXPECT_EQ(std::set<std::string>(second_subkeys->begin(), second_subkeys->end()), chain_guids);
  // The second run's chain GUIDs are all new, and the first run's subkeys are removed.
  for (const auto& name : *first_subkeys) EXPECT_EQ(chain_guids.count(name), 0u) << name;
}

TEST_F(LayerInstall, EntryLeftWithoutRecordKeyLeavesAnEmptyRecordKeyAndNothingElse) {
  // A leftover entry with the layer's own GUID but no record key, in a reversed order.
  InstallRecord(kLayerProviderId, Entry(LAYERED_PROTOCOL, {}, u"ORBENIX_PROVIDER"));
  const std::vector<DWORD> order = {1007, 1006, 1005, 1004, 1003, 1002, 1001};
  ASSERT_EQ(WSCWriteProviderOrder(order.data(), static_cast<DWORD>(order.size())), 0);
  const auto before = Catalog();

  InstallLayer();
  // With that entry present the installer leaves the catalog and its order untouched and only
  // creates the record key, which stays empty.
  EXPECT_EQ(Catalog(), before);
  EXPECT_EQ(RecordSubkeys(), std::vector<std::string>{});
}

TEST_F(LayerInstall, WindowsDirectoryTooLongQuitsAndChangesNothing) {
  // The machine root is chosen so that <root>/Windows plus "/system/winorbenix.dll" just
  // exceeds MAX_PATH.
  const std::size_t padding = MAX_PATH - root().string().size() - std::string("/Windows").size() -
                              std::string("/system/winorbenix.dll").size();
  const auto long_root = root() / std::string(padding, 'r');
  setenv("QUORIN7_MACHINE", long_root.c_str(), 1);
  ASSERT_EQ(LayerPath().size(), static_cast<std::size_t>(MAX_PATH) + 1);
  const auto before = Catalog();

  // A thread of its own gives the installer a message queue that nothing else has posted to.
  std::thread([] {
    LayerInstaller installer;
    framework::MSG msg;
    EXPECT_FALSE(framework::PeekMessage(msg));
    EXPECT_EQ(msg.message, framework::WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);
    installer.InstallLayer();
  }).join();
  EXPECT_EQ(Catalog(), before);
  // Not even the record key is created, unlike the case with a leftover entry.
  EXPECT_EQ(RecordSubkeys(), std::nullopt);
}

}  // namespace
