#include "control/layer/remove_layer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control/layer/layer_installer.h"
#include "platform/registry.h"
#include "protocol/layer_identity.h"
#include "tests/control/layer_test_helpers.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

using namespace platform;
using protocol::kLayerProviderId;
using protocol::kLayerRecordKey;
using control::RemoveLayer;
using layer_testing::Catalog;
using layer_testing::InstallRecord;
using layer_testing::RecordSubkeys;

namespace {

using LayerRemoval = testing_support::MachineTest;

WSAPROTOCOL_INFOW Layered(std::u16string_view name) {
  WSAPROTOCOL_INFOW record;
  record.ProtocolChain.ChainLen = LAYERED_PROTOCOL;
  name.copy(record.szProtocol, WSAPROTOCOL_LEN);
  return record;
}

void CreateKey(const std::string& path) {
  RegistryKey key;
  ASSERT_EQ(key.Create(path, KEY_ALL_ACCESS), ERROR_SUCCESS) << path;
}

TEST_F(LayerRemoval, TakesOutEverythingTheInstallAdded) {
  // Another layer's entries are no business of the removal.
  const auto other = InstallRecord(Guid::Create(), Layered(u"Other layer"));
  WSAPROTOCOL_INFOW chain = Layered(u"Other over TCP");
  chain.ProtocolChain = {2, {other.dwCatalogEntryId, 1001}};
  InstallRecord(Guid::Create(), chain);
  const auto before = Catalog();
  {
    control::LayerInstaller installer;
    installer.InstallLayer();
  }
  ASSERT_GT(Catalog().size(), before.size());

  EXPECT_TRUE(RemoveLayer());
  EXPECT_EQ(Catalog(), before);
  EXPECT_EQ(RecordSubkeys(), std::nullopt);
}

TEST_F(LayerRemoval, WithoutRecordKeyChangesNothing) {
  InstallRecord(kLayerProviderId, Layered(u"ORBENIX_PROVIDER"));
  const auto before = Catalog();

  EXPECT_FALSE(RemoveLayer());
  EXPECT_EQ(Catalog(), before);
  EXPECT_EQ(RecordSubkeys(), std::nullopt);
}

testing_support::ChildRegistration remover("remove-layer",
                                           [](const auto&) { return RemoveLayer() ? 0 : 1; });

// Subkeys the install never writes: one with a subkey of its own (cannot be deleted) and one
// whose name does not fit a GUID's buffer; both sort before the chains, at index 0. Removal must
// step past them, remove every chain and the layered entry, and leave them (and so the record key).
TEST_F(LayerRemoval, StepsPastSubkeysItCannotDelete) {
  const auto before = Catalog();
  {
    control::LayerInstaller installer;
    installer.InstallLayer();
  }
  const std::string record = kLayerRecordKey;
  const std::string undeletable = "0-has-a-subkey";
  const std::string too_long = std::string(40, '0');
  const std::string longest = std::string(39, '1');
  const std::string not_a_guid = std::string(36, '0');
  const std::string unknown_chain = GuidToString(Guid::Create());
  CreateKey(record + "\\" + undeletable + "\\inner");
  for (const auto& name : {too_long, longest, not_a_guid, unknown_chain}) {
    CreateKey(record + "\\" + name);
  }

  auto child = testing_support::SpawnChild("remove-layer");
  ASSERT_EQ(child.Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(Catalog(), before);
  auto left = RecordSubkeys();
  ASSERT_TRUE(left);
  EXPECT_EQ(std::set<std::string>(left->begin(), left->end()),
            (std::set<std::string>{undeletable, too_long}));
}

}  // namespace
