/*
 * Catalog and registry helpers for the layer tests: installing a test record, listing the record
 * key's subkeys and reading a provider's DLL path.
 */
#include "tests/control/layer_test_helpers.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "protocol/layer_identity.h"

using namespace platform;

namespace layer_testing {

WSAPROTOCOL_INFOW InstallRecord(const Guid& provider, const WSAPROTOCOL_INFOW& record) {
  int error = 0;
  EXPECT_EQ(WSCInstallProvider(provider, u"/opt/other/provider.dll", &record, 1, &error), 0)
      << error;
  // Returns the catalog's last entry, where the new record is taken to be.
  return Catalog().back();
}

std::optional<std::vector<std::string>> RecordSubkeys() {
  RegistryKey record;
  if (record.Open(protocol::kLayerRecordKey, KEY_READ) != ERROR_SUCCESS) return std::nullopt;
  std::vector<std::string> names;
  // One more than the longest key name, for the terminator.
  char name[kMaxKeyNameLength + 1];
  for (DWORD index = 0;; ++index) {
    DWORD size = sizeof name;
    LSTATUS status = record.EnumKey(index, name, &size);
    if (status != ERROR_SUCCESS) {
      // Only running out of subkeys ends the listing without a test failure.
      EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
      return names;
    }
    names.emplace_back(name, size);
  }
}

std::string ProviderPath(const Guid& provider) {
  WCHAR path[MAX_PATH + 1];
  int length = MAX_PATH + 1;
  int error = 0;
  EXPECT_EQ(WSCGetProviderPath(provider, path, &length, &error), 0) << error;
  return WideToMultiByte(path);
}

}  // namespace layer_testing
