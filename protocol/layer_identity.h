#pragma once
// How the socket layer is known in the socket-provider catalog and the registry: written by the
// control program's installer, removed by the removal (in the control program and the install
// library), and looked for by the layer itself, which acts only while the catalog holds its entry.
#include "platform/guid.h"

namespace protocol {

// Provider GUID of the layer's layered entry, {114AEE40-46CD-11D3-AECF-00A0C9C54AF6}.
inline constexpr platform::Guid kLayerProviderId = {
    0x114AEE40, 0x46CD, 0x11D3, {0xAE, 0xCF, 0x00, 0xA0, 0xC9, 0xC5, 0x4A, 0xF6}};

// Protocol name of the layered entry, and the prefix of each chain's name (the base provider's
// name follows it).
inline constexpr char16_t kLayerProtocolName[] = u"ORBENIX_PROVIDER";
inline constexpr char16_t kChainNamePrefix[] = u"ORBENIX ";

// The registry record under HKEY_LOCAL_MACHINE: one subkey per installed chain, named by the
// chain's provider GUID in the 36-character form; the subkeys hold no values.
inline constexpr const char* kLayerRecordKey = "SOFTWARE\\WinSock2\\Kinfold";

}  // namespace protocol
