/*
 * Installs the filtering layer into the Winsock catalog. It works out the layer DLL's path in the
 * Windows directory, registers a hidden layered TCP/IPv4 entry, and then adds a two-link chain
 * (layer, then base) over each base provider. Each chain's GUID is recorded as a registry subkey.
 * Enumerate refills records_ from the live catalog and is called before and after the chains are
 * added; the final order puts the layer's chains first. last_error_ keeps the latest catalog
 * error.
 */
#include "control/layer/layer_installer.h"

#include <algorithm>
#include <new>

#include "control/layer/remove_layer.h"
#include "framework/core/message_loop.h"
#include "platform/guid.h"
#include "platform/machine_root.h"
#include "platform/wide_text.h"
#include "protocol/layer_identity.h"

namespace control {

using namespace platform;

namespace {

constexpr std::string_view kLayerDllName = "system/winorbenix.dll";

WSAPROTOCOL_INFOW LayeredEntry() {
  WSAPROTOCOL_INFOW entry;
  entry.dwProviderFlags = PFL_HIDDEN;
  entry.ProviderId = protocol::kLayerProviderId;
  entry.ProtocolChain.ChainLen = LAYERED_PROTOCOL;
  entry.iAddressFamily = kFamilyInet;
  // 16 bytes is the size of an IPv4 sockaddr_in.
  entry.iMaxSockAddr = 16;
  entry.iMinSockAddr = 16;
  entry.iSocketType = kSocketStream;
  entry.iProtocol = kProtocolTcp;
  std::u16string_view(protocol::kLayerProtocolName).copy(entry.szProtocol, WSAPROTOCOL_LEN);
  return entry;
}

// "ORBENIX " and the base provider's name, cut to what szProtocol holds (never inside a
// surrogate pair).
std::u16string ChainName(const WSAPROTOCOL_INFOW& base) {
  // A cut that would leave a lone high surrogate at the end drops it as well.
  std::u16string name = std::u16string(protocol::kChainNamePrefix) + base.szProtocol;
  if (name.size() > WSAPROTOCOL_LEN) {
    name.resize(WSAPROTOCOL_LEN);
    if (name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();
  }
  return name;
}

// A copy of the base provider's record that puts the layer above it.
WSAPROTOCOL_INFOW ChainEntry(const WSAPROTOCOL_INFOW& base, DWORD layered_entry_id,
                             const Guid& chain_id) {
  WSAPROTOCOL_INFOW chain = base;
  // Sockets of a layered chain are not IFS handles, so the base's flag is cleared.
  chain.dwServiceFlags1 &= ~XP1_IFS_HANDLES;
  chain.ProviderId = chain_id;
  chain.ProtocolChain.ChainLen = 2;
  chain.ProtocolChain.ChainEntries[0] = layered_entry_id;
  chain.ProtocolChain.ChainEntries[1] = base.dwCatalogEntryId;
  // Zero-filled so that a name shorter than the field stays terminated.
  std::fill(std::begin(chain.szProtocol), std::end(chain.szProtocol), u'\0');
  ChainName(base).copy(chain.szProtocol, WSAPROTOCOL_LEN);
  return chain;
}

}  // namespace

std::optional<std::string> LayerDllPath(std::string_view windows_directory) {
  // Counts the directory, one separator and the name against MAX_PATH.
  if (windows_directory.size() + 1 + kLayerDllName.size() > static_cast<std::size_t>(MAX_PATH))
    return std::nullopt;
  std::string path(windows_directory);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(kLayerDllName);
}

LayerInstaller::LayerInstaller() {
  if (auto path = LayerDllPath(WindowsDirectory().string())) {
    layer_path_ = MultiByteToWide(*path);
  } else {
    // The path stays empty, so InstallLayer does nothing before the loop ends.
    framework::PostQuitMessage(0);
  }
}

void LayerInstaller::InstallLayer() {
  if (layer_path_.empty()) return;
  // An earlier installation is removed first, so chains do not pile up.
  RemoveLayer();
  // A record key that cannot be created only costs the chain subkeys.
  record_key_.Create(protocol::kLayerRecordKey, KEY_ALL_ACCESS);

  const WSAPROTOCOL_INFOW layered = LayeredEntry();
  if (WSCInstallProvider(protocol::kLayerProviderId, layer_path_.c_str(), &layered, 1, &last_error_) != 0)
    return;
  // Enumerated to learn the catalog entry id the layered record was given.
  if (!Enumerate()) return;
  // Should the GUID appear more than once, the last one in catalog order counts.
  auto layered_entry = std::find_if(records_.rbegin(), records_.rend(), [](const auto& record) {
    return record.ProviderId == protocol::kLayerProviderId;
  });
  if (layered_entry == records_.rend()) return;
  const DWORD layered_entry_id = layered_entry->dwCatalogEntryId;

  for (const auto& record : records_) {
    // Only base providers get a chain; layered entries and existing chains are skipped.
    if (record.ProtocolChain.ChainLen == BASE_PROTOCOL) InstallChain(record, layered_entry_id);
  }

  if (!Enumerate()) return;
  // Stable, so the layer's chains move to the front in catalog order and the rest keep theirs.
  std::stable_partition(records_.begin(), records_.end(), [&](const auto& record) {
    return record.ProtocolChain.ChainLen > 1 &&
           record.ProtocolChain.ChainEntries[0] == layered_entry_id;
  });
  std::vector<DWORD> order;
  try {
    order.reserve(records_.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const auto& record : records_) order.push_back(record.dwCatalogEntryId);
  last_error_ = WSCWriteProviderOrder(order.data(), static_cast<DWORD>(order.size()));
}

bool LayerInstaller::Enumerate() {
  DWORD size = 0;
  // The first call only reports the needed size; its failure is expected.
  WSCEnumProtocols(nullptr, &size, &last_error_);
  try {
    records_.assign(size / sizeof(WSAPROTOCOL_INFOW), WSAPROTOCOL_INFOW{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  int count = WSCEnumProtocols(records_.data(), &size, &last_error_);
  if (count == SOCKET_ERROR) return false;
  // The catalog may return fewer records than the buffer holds.
  records_.resize(static_cast<std::size_t>(count));
  return true;
}

// The subkey stays whether or not the catalog takes the chain: a later removal deinstalls its GUID
// without effect and deletes it.
void LayerInstaller::InstallChain(const WSAPROTOCOL_INFOW& base, DWORD layered_entry_id) {
  const Guid chain_id = Guid::Create();
  RegistryKey subkey;
  subkey.Create(record_key_, GuidToString(chain_id), KEY_ALL_ACCESS);
  const WSAPROTOCOL_INFOW chain = ChainEntry(base, layered_entry_id, chain_id);
  int error = 0;
  WSCInstallProvider(chain_id, layer_path_.c_str(), &chain, 1, &error);
}

}  // namespace control
