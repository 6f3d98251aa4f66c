#pragma once
// The socket-provider catalog of the machine: an ordered list of protocol records, each with a
// catalog entry id, installed and removed by provider GUID together with the provider's DLL path.
// Kept in <machine root>/winsock.db (SQLite). On first use the catalog is seeded with the base
// providers of a typical machine: TCP, UDP and raw for IPv4 and IPv6, ids 1001 to 1006; the seed
// is written once, so a catalog emptied later stays empty.
//
// The operations have the shape and the results of the Windows WSC functions: 0 (or a count) on
// success, SOCKET_ERROR with the reason in *error otherwise (WSCWriteProviderOrder returns the
// reason itself). Reasons:
//   WSAENOBUFS       WSCEnumProtocols: the buffer is missing or too small; *buffer_length is then
//                    the size needed in bytes
//   WSAEFAULT        a required pointer is null; WSCGetProviderPath: the buffer is too small
//   WSAEINVAL        a record is malformed (ChainLen outside 0..MAX_PROTOCOL_CHAIN, szProtocol not
//                    terminated), no records, an empty or over-long DLL path, a provider GUID that
//                    is already installed (WSCInstallProvider) or not installed (WSCDeinstallProvider,
//                    WSCGetProviderPath), an order that does not name every catalog entry id
//                    exactly once (WSCWriteProviderOrder)
//   WSANO_RECOVERY   the store cannot be opened, read or written (not a database, no access,
//                    another process held it longer than the busy time-out)
// A failed operation changes nothing.
//
// Catalog entry ids are assigned by WSCInstallProvider, increasing and never reused, so an id
// taken from an enumeration names the same record for as long as it exists. New records go to the
// end of the order.
//
// Concurrency: every operation opens the store, runs as one SQLite transaction (WAL mode, busy
// time-out) and closes it again, so any number of threads and processes may use the catalog at
// once, including across fork(). Records seen by one operation may be changed by another process
// before the next: an enumeration into a buffer sized by an earlier call may find it too small.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/guid.h"
#include "platform/wide_text.h"

namespace platform {

using DWORD = std::uint32_t;

inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSANO_RECOVERY = 11003;

inline constexpr int MAX_PROTOCOL_CHAIN = 7;
inline constexpr int LAYERED_PROTOCOL = 0;
inline constexpr int BASE_PROTOCOL = 1;
inline constexpr int WSAPROTOCOL_LEN = 255;
// The longest provider DLL path in characters, without the terminating zero.
inline constexpr int MAX_PATH = 260;

// dwServiceFlags1 bits.
inline constexpr DWORD XP1_CONNECTIONLESS = 0x00000001;
inline constexpr DWORD XP1_GUARANTEED_DELIVERY = 0x00000002;
inline constexpr DWORD XP1_GUARANTEED_ORDER = 0x00000004;
inline constexpr DWORD XP1_MESSAGE_ORIENTED = 0x00000008;
inline constexpr DWORD XP1_GRACEFUL_CLOSE = 0x00000020;
inline constexpr DWORD XP1_EXPEDITED_DATA = 0x00000040;
inline constexpr DWORD XP1_SUPPORT_BROADCAST = 0x00000200;
inline constexpr DWORD XP1_SUPPORT_MULTIPOINT = 0x00000400;
inline constexpr DWORD XP1_IFS_HANDLES = 0x00020000;

// dwProviderFlags bits.
inline constexpr DWORD PFL_HIDDEN = 0x00000004;
inline constexpr DWORD PFL_MATCHES_PROTOCOL_ZERO = 0x00000008;

// Address families, socket types and protocols with the Windows numbers the records carry (named
// apart from the host's AF_INET and friends, which are macros with other values).
inline constexpr int kFamilyInet = 2;
inline constexpr int kFamilyInet6 = 23;
inline constexpr int kSocketStream = 1;
inline constexpr int kSocketDatagram = 2;
inline constexpr int kSocketRaw = 3;
inline constexpr int kProtocolIp = 0;
inline constexpr int kProtocolTcp = 6;
inline constexpr int kProtocolUdp = 17;

// ChainLen 0: a layered entry (ChainEntries unused); 1: a base provider (ChainEntries[0] is its
// own id); 2 or more: a protocol chain, ChainEntries from the top layer down to the base provider.
struct WSAPROTOCOLCHAIN {
  int ChainLen = 0;
  DWORD ChainEntries[MAX_PROTOCOL_CHAIN] = {};
  friend bool operator==(const WSAPROTOCOLCHAIN&, const WSAPROTOCOLCHAIN&) = default;
};

struct WSAPROTOCOL_INFOW {
  DWORD dwServiceFlags1 = 0;
  DWORD dwServiceFlags2 = 0;
  DWORD dwServiceFlags3 = 0;
  DWORD dwServiceFlags4 = 0;
  DWORD dwProviderFlags = 0;
  Guid ProviderId;
  DWORD dwCatalogEntryId = 0;
  WSAPROTOCOLCHAIN ProtocolChain;
  int iVersion = 0;
  int iAddressFamily = 0;
  int iMaxSockAddr = 0;
  int iMinSockAddr = 0;
  int iSocketType = 0;
  int iProtocol = 0;
  int iProtocolMaxOffset = 0;
  int iNetworkByteOrder = 0;
  int iSecurityScheme = 0;
  DWORD dwMessageSize = 0;
  DWORD dwProviderReserved = 0;
  WCHAR szProtocol[WSAPROTOCOL_LEN + 1] = {};  // zero-terminated
  friend bool operator==(const WSAPROTOCOL_INFOW&, const WSAPROTOCOL_INFOW&) = default;
};

// Every record in catalog order. `buffer` holds *buffer_length bytes (it may be null when that is
// 0). Returns the number of records written, or SOCKET_ERROR with WSAENOBUFS and *buffer_length
// set to the bytes needed when they do not fit.
int WSCEnumProtocols(WSAPROTOCOL_INFOW* buffer, DWORD* buffer_length, int* error);

// Installs `count` records under `provider_id` with the provider's DLL path (a zero-terminated
// text of 1 to MAX_PATH characters). Each record is stored as given except ProviderId, which
// becomes `provider_id`, and dwCatalogEntryId, which the catalog assigns; the records go to the end
// of the order in the order given. Fails with WSAEINVAL when `provider_id` is already installed.
int WSCInstallProvider(const Guid& provider_id, const WCHAR* provider_dll_path,
                       const WSAPROTOCOL_INFOW* protocol_info_list, DWORD count, int* error);

// Removes every record of `provider_id` and its DLL path. Records of other providers that name the
// removed ids in their chains stay as they are.
int WSCDeinstallProvider(const Guid& provider_id, int* error);

// The DLL path of `provider_id` into `path`, which holds *path_length characters; when it does not
// fit (terminating zero included) the result is WSAEFAULT and *path_length the length needed.
int WSCGetProviderPath(const Guid& provider_id, WCHAR* path, int* path_length, int* error);

// Whether the catalog holds `provider_id`, read through a read-only connection that creates,
// changes and removes nothing (no journal files): for a process that only asks, such as the socket
// layer at a program's first connection. False also when the catalog cannot be read.
bool CatalogHoldsProvider(const Guid& provider_id);
// The same without waiting: nothing when the catalog cannot be read at once (a writer holds it,
// it is damaged), for an answer that is kept and may be looked for again later.
std::optional<bool> CatalogHoldsProviderNow(const Guid& provider_id);

// Replaces the catalog order: `catalog_entry_ids` holds `count` ids, every id of the catalog
// exactly once. Returns 0 or the reason (WSAEINVAL, WSAEFAULT, WSANO_RECOVERY).
int WSCWriteProviderOrder(const DWORD* catalog_entry_ids, DWORD count);

// Why the store failed in the calling thread's last catalog operation that gave WSANO_RECOVERY
// (locked past the busy time-out, not openable, damaged), in the database's own words with the
// file, e.g. "winsock.db: file is not a database"; empty when that operation did not fail so.
std::string CatalogStoreFailure();

}  // namespace platform
