#include "control/layer/remove_layer.h"

#include <string_view>

#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/socket_catalog.h"
#include "protocol/layer_identity.h"

namespace control {

using namespace platform;

bool RemoveLayer() {
  RegistryKey record;
  if (record.Open(protocol::kLayerRecordKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;

  // Deleting the subkey at the current index moves the next one there; the index only moves past
  // a subkey that stays.
  char name[40];
  int error = 0;
  for (DWORD index = 0;;) {
    DWORD size = sizeof name;
    LSTATUS status = record.EnumKey(index, name, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS) {
      const std::string_view chain_name(name, size);
      if (auto chain = GuidFromString(chain_name)) WSCDeinstallProvider(*chain, &error);
      if (record.DeleteSubKey(chain_name) == ERROR_SUCCESS) continue;
    } else if (status != ERROR_MORE_DATA) {
      break;
    }
    ++index;
  }
  record.Close();
  RegistryKey::DeleteKey(protocol::kLayerRecordKey);
  WSCDeinstallProvider(protocol::kLayerProviderId, &error);
  return true;
}

}  // namespace control
