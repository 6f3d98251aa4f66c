/*
 * Keeps a Winsock-style protocol catalog in the SQLite file winsock.db under MachineRoot(). A
 * providers table holds GUID and DLL path, and an entries table holds one WSAPROTOCOL_INFOW per
 * row, its numeric fields mapped to columns through kDwordFields and kIntFields. Each catalog call
 * runs its body through Transact on a fresh Connection, which creates and seeds the schema on the
 * first writable open. Any exception there becomes WSANO_RECOVERY, with its text kept per thread
 * for CatalogStoreFailure. Entries are listed by position, then id. The provider lookups open the
 * file read-only on their own.
 */
#include "platform/socket_catalog.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_root.h"
#include "platform/store_file.h"

namespace platform {
namespace {

// Milliseconds a locked store is waited for before a call fails. CatalogHoldsProviderNow uses 0
// instead.
constexpr int kBusyTimeoutMs = 30000;

// Any failure of the store itself; reported as WSANO_RECOVERY, its text kept for
// CatalogStoreFailure.
struct StoreError : std::runtime_error {
  // system_error, when nonzero, is an errno value whose strerror text is appended after SQLite's
  // message.
  explicit StoreError(int code, int system_error = 0)
      : std::runtime_error(std::string("winsock.db: ") + sqlite3_errstr(code) +
                           (system_error ? std::string(": ") + std::strerror(system_error) : "")) {}
};

// Per thread, so another thread's call cannot overwrite it. Only Transact sets it, and clears it
// at the start of each call.
thread_local std::string last_store_failure;

// The numeric fields of a record, one column each, in the order of the record.
struct DwordField {
  const char* column;
  DWORD WSAPROTOCOL_INFOW::*member;
};
struct IntField {
  const char* column;
  int WSAPROTOCOL_INFOW::*member;
};
constexpr DwordField kDwordFields[] = {
    {"service_flags1", &WSAPROTOCOL_INFOW::dwServiceFlags1},
    {"service_flags2", &WSAPROTOCOL_INFOW::dwServiceFlags2},
    {"service_flags3", &WSAPROTOCOL_INFOW::dwServiceFlags3},
    {"service_flags4", &WSAPROTOCOL_INFOW::dwServiceFlags4},
    {"provider_flags", &WSAPROTOCOL_INFOW::dwProviderFlags},
    {"message_size", &WSAPROTOCOL_INFOW::dwMessageSize},
    {"provider_reserved", &WSAPROTOCOL_INFOW::dwProviderReserved},
};
constexpr IntField kIntFields[] = {
    {"version", &WSAPROTOCOL_INFOW::iVersion},
    {"address_family", &WSAPROTOCOL_INFOW::iAddressFamily},
    {"max_sockaddr", &WSAPROTOCOL_INFOW::iMaxSockAddr},
    {"min_sockaddr", &WSAPROTOCOL_INFOW::iMinSockAddr},
    {"socket_type", &WSAPROTOCOL_INFOW::iSocketType},
    {"protocol", &WSAPROTOCOL_INFOW::iProtocol},
    {"protocol_max_offset", &WSAPROTOCOL_INFOW::iProtocolMaxOffset},
    {"network_byte_order", &WSAPROTOCOL_INFOW::iNetworkByteOrder},
    {"security_scheme", &WSAPROTOCOL_INFOW::iSecurityScheme},
};

// "provider, chain_len, chain, name, service_flags1, ..., security_scheme"
std::string RecordColumns() {
  // This order is the bind order of InsertRecord and, after the leading id, the read order of
  // ReadRecords.
  std::string columns = "provider, chain_len, chain, name";
  for (const auto& field : kDwordFields) columns.append(", ").append(field.column);
  for (const auto& field : kIntFields) columns.append(", ").append(field.column);
  return columns;
}

std::string NumberColumnsSchema() {
  std::string schema;
  for (const auto& field : kDwordFields) schema.append(field.column).append(" INTEGER NOT NULL,\n");
  for (const auto& field : kIntFields) schema.append(field.column).append(" INTEGER NOT NULL,\n");
  return schema;
}

// Entry ids come from AUTOINCREMENT so that a deinstalled id is never handed out again; the
// sequence starts so that the seed gets 1001 onwards. `chain` holds all seven ChainEntries as
// decimal numbers, `name` szProtocol. user_version 1 marks a store set up and seeded.
std::string Schema() {
  // Runs once, inside Connection's set-up transaction. The sqlite_sequence row sets
  // AUTOINCREMENT's last value to 1000.
  return "CREATE TABLE providers(guid TEXT PRIMARY KEY, path TEXT NOT NULL);\n"
         "CREATE TABLE entries(\n"
         "id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
         "position INTEGER NOT NULL,\n"
         "provider TEXT NOT NULL REFERENCES providers(guid),\n"
         "chain_len INTEGER NOT NULL,\n"
         "chain TEXT NOT NULL,\n"
         "name TEXT NOT NULL,\n" +
         NumberColumnsSchema() +
         "CHECK(chain_len BETWEEN 0 AND 7));\n"
         "CREATE INDEX entries_by_position ON entries(position);\n"
         "CREATE INDEX entries_by_provider ON entries(provider);\n"
         "INSERT INTO sqlite_sequence(name, seq) VALUES('entries', 1000);\n";
}

// Owns one prepared sqlite3_stmt. Bind calls fill parameters left to right from index 1 and can be
// chained. Failures of prepare, bind or step throw StoreError.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); rc != SQLITE_OK)
      throw StoreError(rc);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(std::int64_t value) { return Checked(sqlite3_bind_int64(stmt_, ++bound_, value)); }
  Statement& Bind(const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as ProviderKey's result may
    // be bound.
    return Checked(sqlite3_bind_text(stmt_, ++bound_, text.c_str(), -1, SQLITE_TRANSIENT));
  }
  Statement& Bind(std::u16string_view text) {
    // An empty view may have a null data(); u"" gives a valid pointer, bound with length 0 bytes.
    return Checked(sqlite3_bind_text16(stmt_, ++bound_, text.empty() ? u"" : text.data(),
                                       static_cast<int>(text.size() * sizeof(char16_t)),
                                       SQLITE_TRANSIENT));
  }

  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(rc);
  }
  void Run() {
    // Steps to SQLITE_DONE and discards any rows, for INSERT, UPDATE and DELETE.
    while (Step()) {
    }
  }

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column reads as an empty string.
    return text ? text : "";
  }
  std::u16string Wide(int column) const {
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, column));
    // Read after sqlite3_column_text16 so the count is of UTF-16 bytes; halving gives code units.
    int bytes = sqlite3_column_bytes16(stmt_, column);
    return text ? std::u16string(text, static_cast<std::size_t>(bytes) / sizeof(char16_t)) : u"";
  }

 private:
  Statement& Checked(int rc) {
    if (rc != SQLITE_OK) throw StoreError(rc);
    return *this;
  }

  sqlite3_stmt* stmt_ = nullptr;
  int bound_ = 0;
};

void Exec(sqlite3* db, const std::string& sql) {
  if (int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
    throw StoreError(rc);
}

std::string ProviderKey(const Guid& guid) { return GuidToString(guid); }

// Builds a base-protocol record whose chain names only itself: ChainLen BASE_PROTOCOL and
// ChainEntries[0] = id. The minimum and maximum address sizes are equal.
WSAPROTOCOL_INFOW BaseRecord(DWORD id, int family, int type, int protocol, DWORD service_flags,
                             DWORD provider_flags, int max_offset, DWORD message_size,
                             std::u16string_view name) {
  const int address_size = family == kFamilyInet6 ? 28 : 16;
  WSAPROTOCOL_INFOW record;
  record.dwServiceFlags1 = service_flags;
  record.dwProviderFlags = provider_flags;
  record.ProtocolChain.ChainLen = BASE_PROTOCOL;
  record.ProtocolChain.ChainEntries[0] = id;
  record.iVersion = 2;
  record.iAddressFamily = family;
  record.iMaxSockAddr = address_size;
  record.iMinSockAddr = address_size;
  record.iSocketType = type;
  record.iProtocol = protocol;
  record.iProtocolMaxOffset = max_offset;
  record.dwMessageSize = message_size;
  name.copy(record.szProtocol, WSAPROTOCOL_LEN);
  return record;
}

void InsertRecord(sqlite3* db, const std::string& provider, const WSAPROTOCOL_INFOW& record) {
  // Built once. The position is computed inside the INSERT as one past the current largest, so a
  // new record goes last; on an empty table COALESCE(NULL, -1) + 1 gives 0. The 4 extra
  // placeholders are provider, chain_len, chain and name.
  static const std::string kInsert = [] {
    std::string values = "(SELECT COALESCE(MAX(position), -1) + 1 FROM entries)";
    for (std::size_t i = 0; i < 4 + std::size(kDwordFields) + std::size(kIntFields); ++i)
      values += ", ?";
    return "INSERT INTO entries(position, " + RecordColumns() + ") VALUES(" + values + ")";
  }();
  std::string chain;
  // All seven ChainEntries are stored space-separated, whatever ChainLen says; pop_back drops the
  // trailing space. For example, entries 1 to 7 give "1 2 3 4 5 6 7".
  for (DWORD id : record.ProtocolChain.ChainEntries) chain += std::to_string(id) + " ";
  chain.pop_back();
  Statement insert(db, kInsert);
  insert.Bind(provider)
      .Bind(std::int64_t{record.ProtocolChain.ChainLen})
      .Bind(chain)
      .Bind(std::u16string_view(record.szProtocol));
  for (const auto& field : kDwordFields) insert.Bind(std::int64_t{record.*field.member});
  for (const auto& field : kIntFields) insert.Bind(std::int64_t{record.*field.member});
  insert.Run();
}

void InsertProvider(sqlite3* db, const Guid& provider_id, std::u16string_view path,
                    const WSAPROTOCOL_INFOW* records, DWORD count) {
  const std::string key = ProviderKey(provider_id);
  // A GUID already present breaks the primary key and throws. WSCInstallProvider checks
  // ProviderExists first so it can report WSAEINVAL instead.
  Statement(db, "INSERT INTO providers(guid, path) VALUES(?, ?)").Bind(key).Bind(path).Run();
  for (DWORD i = 0; i < count; ++i) InsertRecord(db, key, records[i]);
}

// The base providers of a typical machine: one provider for IPv4 and one for IPv6, each with a
// stream, a datagram and a raw entry.
void Seed(sqlite3* db) {
  constexpr DWORD kStreamFlags = XP1_GUARANTEED_DELIVERY | XP1_GUARANTEED_ORDER |
                                 XP1_GRACEFUL_CLOSE | XP1_EXPEDITED_DATA | XP1_IFS_HANDLES;
  constexpr DWORD kDatagramFlags = XP1_CONNECTIONLESS | XP1_MESSAGE_ORIENTED |
                                   XP1_SUPPORT_BROADCAST | XP1_SUPPORT_MULTIPOINT | XP1_IFS_HANDLES;
  constexpr DWORD kMaxDatagram = 65467;
  const std::u16string path = u"%SystemRoot%\\system32\\tcpsock.dll";
  const WSAPROTOCOL_INFOW ipv4[] = {
      BaseRecord(1001, kFamilyInet, kSocketStream, kProtocolTcp, kStreamFlags,
                 PFL_MATCHES_PROTOCOL_ZERO, 0, 0, u"Tcpip [TCP/IP]"),
      BaseRecord(1002, kFamilyInet, kSocketDatagram, kProtocolUdp, kDatagramFlags,
                 PFL_MATCHES_PROTOCOL_ZERO, 0, kMaxDatagram, u"Tcpip [UDP/IP]"),
      BaseRecord(1003, kFamilyInet, kSocketRaw, kProtocolIp, kDatagramFlags,
                 PFL_MATCHES_PROTOCOL_ZERO | PFL_HIDDEN, 255, kMaxDatagram, u"Tcpip [RAW/IP]"),
  };
  const WSAPROTOCOL_INFOW ipv6[] = {
      BaseRecord(1004, kFamilyInet6, kSocketStream, kProtocolTcp, kStreamFlags,
                 PFL_MATCHES_PROTOCOL_ZERO, 0, 0, u"Tcpip [TCP/IPv6]"),
      BaseRecord(1005, kFamilyInet6, kSocketDatagram, kProtocolUdp, kDatagramFlags,
                 PFL_MATCHES_PROTOCOL_ZERO, 0, kMaxDatagram, u"Tcpip [UDP/IPv6]"),
      BaseRecord(1006, kFamilyInet6, kSocketRaw, kProtocolIp, kDatagramFlags,
                 PFL_MATCHES_PROTOCOL_ZERO | PFL_HIDDEN, 255, kMaxDatagram, u"Tcpip [RAW/IPv6]"),
  };
  // The six records are inserted in the order of the ids BaseRecord put in their chains. With the
  // sequence at 1000, each row's id therefore equals its ChainEntries[0], 1001 to 1006.
  InsertProvider(db, *GuidFromString("4a6f2e81-93d0-4c3b-b5e7-1d2c8a90f341"), path, ipv4,
                 std::size(ipv4));
  InsertProvider(db, *GuidFromString("8c15d4b2-07ae-4f69-a1c3-5e9b72d608fa"), path, ipv6,
                 std::size(ipv6));
}

// A new file reads 0; Connection writes 1 after seeding.
int SchemaVersion(sqlite3* db) {
  Statement version(db, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : 0;
}

// One connection to the store of the current machine root, set up and seeded on first use.
class Connection {
 public:
  Connection() {
    StoreConnection store = OpenStore(MachineRoot() / "winsock.db", kBusyTimeoutMs, std::nullopt, /*rarely_written=*/true);
    db_.reset(store.db);  // closed also when setting up below fails, as on a damaged store
    if (!store.db) throw StoreError(store.code, store.system_error);
    sqlite3* db = db_.get();
    // A reader that may not write finds the catalog as its owner made it.
    if (!store.read_only && SchemaVersion(db) == 0) {
      Exec(db, "BEGIN IMMEDIATE");
      if (SchemaVersion(db) == 0) {
        Exec(db, Schema());
        Seed(db);
        Exec(db, "PRAGMA user_version = 1");
      }
      Exec(db, "COMMIT");
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_.get(); }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db_{nullptr, &sqlite3_close_v2};
};

// Runs `body` in one transaction on a fresh connection; a write commits only when `body` returns
// 0. Returns the reason `body` gave, or WSANO_RECOVERY when the store failed (closing the
// connection then rolls back whatever was begun).
int Transact(bool write, const std::function<int(sqlite3*)>& body) {
  last_store_failure.clear();
  try {
    Connection connection;
    // BEGIN IMMEDIATE takes the write lock before the body's checks, so a writer's checks and
    // changes see one state. Reads use a deferred BEGIN.
    Exec(connection.db(), write ? "BEGIN IMMEDIATE" : "BEGIN");
    int reason = body(connection.db());
    // A read commits even on a nonzero reason, since it changed nothing. An exception from the
    // body skips this, and closing the connection undoes the open transaction.
    Exec(connection.db(), reason == 0 || !write ? "COMMIT" : "ROLLBACK");
    return reason;
  } catch (const std::exception& error) {
    last_store_failure = error.what();
    return WSANO_RECOVERY;
  }
}

}  // namespace

// Empty after a Transact that succeeded or returned the body's own reason.
std::string CatalogStoreFailure() { return last_store_failure; }

namespace {

// Follows the Winsock convention: 0 passes through. Any other reason is stored in *error when
// error is non-null, and SOCKET_ERROR is returned.
int Fail(int reason, int* error) {
  if (reason == 0) return 0;
  if (error) *error = reason;
  return SOCKET_ERROR;
}

// Rows come in catalog order, position first and id as tie-break. A provider column that is not a
// GUID string is reported as SQLITE_CORRUPT.
std::vector<WSAPROTOCOL_INFOW> ReadRecords(sqlite3* db) {
  static const std::string kSelect =
      "SELECT id, " + RecordColumns() + " FROM entries ORDER BY position, id";
  std::vector<WSAPROTOCOL_INFOW> records;
  Statement select(db, kSelect);
  while (select.Step()) {
    WSAPROTOCOL_INFOW& record = records.emplace_back();
    int column = 0;
    record.dwCatalogEntryId = static_cast<DWORD>(select.Int(column++));
    auto provider = GuidFromString(select.Text(column++));
    if (!provider) throw StoreError(SQLITE_CORRUPT);
    record.ProviderId = *provider;
    record.ProtocolChain.ChainLen = static_cast<int>(select.Int(column++));
    std::istringstream chain(select.Text(column++));
    // Reads the seven space-separated numbers back in the order InsertRecord wrote them.
    for (DWORD& id : record.ProtocolChain.ChainEntries) chain >> id;
    select.Wide(column++).copy(record.szProtocol, WSAPROTOCOL_LEN);
    for (const auto& field : kDwordFields)
      record.*field.member = static_cast<DWORD>(select.Int(column++));
    for (const auto& field : kIntFields)
      record.*field.member = static_cast<int>(select.Int(column++));
  }
  return records;
}

bool ProviderExists(sqlite3* db, const std::string& key) {
  return Statement(db, "SELECT 1 FROM providers WHERE guid = ?").Bind(key).Step();
}

// Runs before any transaction. A count of 0 gives WSAEINVAL even when the list is null. Each
// record needs ChainLen within 0..MAX_PROTOCOL_CHAIN and a NUL somewhere in szProtocol.
int CheckRecords(const WSAPROTOCOL_INFOW* records, DWORD count) {
  if (count == 0) return WSAEINVAL;
  if (!records) return WSAEFAULT;
  for (DWORD i = 0; i < count; ++i) {
    const auto& record = records[i];
    const auto* name_end = std::end(record.szProtocol);
    if (record.ProtocolChain.ChainLen < 0 || record.ProtocolChain.ChainLen > MAX_PROTOCOL_CHAIN ||
        std::find(std::begin(record.szProtocol), name_end, u'\0') == name_end) {
      return WSAEINVAL;
    }
  }
  return 0;
}

}  // namespace

int WSCEnumProtocols(WSAPROTOCOL_INFOW* buffer, DWORD* buffer_length, int* error) {
  if (!buffer_length) return Fail(WSAEFAULT, error);
  std::vector<WSAPROTOCOL_INFOW> records;
  int reason = Transact(false, [&](sqlite3* db) {
    records = ReadRecords(db);
    return 0;
  });
  if (reason != 0) return Fail(reason, error);
  // Bytes needed, e.g. 6 * sizeof(WSAPROTOCOL_INFOW) for the six seeded records. A null buffer
  // fails even with a large claimed length, unless the catalog is empty.
  const auto needed = static_cast<DWORD>(records.size() * sizeof(WSAPROTOCOL_INFOW));
  if (*buffer_length < needed || (!buffer && needed > 0)) {
    *buffer_length = needed;
    return Fail(WSAENOBUFS, error);
  }
  std::copy(records.begin(), records.end(), buffer);
  // On success the count of records copied is returned, not 0.
  return static_cast<int>(records.size());
}

int WSCInstallProvider(const Guid& provider_id, const WCHAR* provider_dll_path,
                       const WSAPROTOCOL_INFOW* protocol_info_list, DWORD count, int* error) {
  if (!provider_dll_path) return Fail(WSAEFAULT, error);
  const std::u16string_view path(provider_dll_path);
  // MAX_PATH bounds the length in UTF-16 units, without the terminator.
  if (path.empty() || path.size() > MAX_PATH) return Fail(WSAEINVAL, error);
  if (int reason = CheckRecords(protocol_info_list, count); reason != 0) return Fail(reason, error);
  return Fail(Transact(true,
                       [&](sqlite3* db) {
                         // Checked inside the write transaction, so two installs of one GUID
                         // cannot both pass.
                         if (ProviderExists(db, ProviderKey(provider_id))) return WSAEINVAL;
                         InsertProvider(db, provider_id, path, protocol_info_list, count);
                         return 0;
                       }),
              error);
}

int WSCDeinstallProvider(const Guid& provider_id, int* error) {
  const std::string key = ProviderKey(provider_id);
  return Fail(Transact(true,
                       [&](sqlite3* db) {
                         if (!ProviderExists(db, key)) return WSAEINVAL;
                         // Entries go before their provider row, so no entry is left naming a
                         // removed provider. The remaining entries keep their positions, and the
                         // gaps leave ReadRecords' order unchanged.
                         Statement(db, "DELETE FROM entries WHERE provider = ?").Bind(key).Run();
                         Statement(db, "DELETE FROM providers WHERE guid = ?").Bind(key).Run();
                         return 0;
                       }),
              error);
}

int WSCGetProviderPath(const Guid& provider_id, WCHAR* path, int* path_length, int* error) {
  if (!path_length) return Fail(WSAEFAULT, error);
  std::u16string stored;
  int reason = Transact(false, [&](sqlite3* db) {
    Statement select(db, "SELECT path FROM providers WHERE guid = ?");
    if (!select.Bind(ProviderKey(provider_id)).Step()) return WSAEINVAL;
    stored = select.Wide(0);
    return 0;
  });
  if (reason != 0) return Fail(reason, error);
  // Length in WCHARs including the terminating NUL: the seeded path of 33 characters needs 34.
  const int needed = static_cast<int>(stored.size()) + 1;
  if (!path || *path_length < needed) {
    *path_length = needed;
    // A short or null buffer reports WSAEFAULT, not WSAENOBUFS, with *path_length set to what is
    // needed.
    return Fail(WSAEFAULT, error);
  }
  std::copy(stored.c_str(), stored.c_str() + needed, path);
  return 0;
}

namespace {

// Opens read-only without Connection, so it never creates, sets up or seeds the store and leaves
// last_store_failure untouched. It returns nothing when the open or the query fails, e.g. a
// missing table or a lock still held after busy_timeout_ms. sqlite3_close also runs after a failed
// open, which can still yield a handle.
std::optional<bool> LookUpProvider(const Guid& provider_id, int busy_timeout_ms) {
  const std::string file = (MachineRoot() / "winsock.db").string();
  sqlite3* db = nullptr;
  std::optional<bool> held;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, busy_timeout_ms);
    try {
      held = Statement(db, "SELECT 1 FROM providers WHERE guid = ?").Bind(ProviderKey(provider_id)).Step();
    } catch (const StoreError&) {
      held.reset();
    }
  }
  sqlite3_close(db);
  return held;
}

}  // namespace

bool CatalogHoldsProvider(const Guid& provider_id) {
  // A store that cannot be read counts as not holding the provider.
  return LookUpProvider(provider_id, kBusyTimeoutMs).value_or(false);
}

// With a busy time-out of 0, a locked store gives nothing at once instead of waiting.
std::optional<bool> CatalogHoldsProviderNow(const Guid& provider_id) { return LookUpProvider(provider_id, 0); }

// Returns the Winsock error itself rather than through Fail: 0, WSAEFAULT, WSAEINVAL or
// WSANO_RECOVERY.
int WSCWriteProviderOrder(const DWORD* catalog_entry_ids, DWORD count) {
  // A null array passes only with count 0, which then matches only an empty catalog.
  if (!catalog_entry_ids && count > 0) return WSAEFAULT;
  std::vector<DWORD> order(catalog_entry_ids, catalog_entry_ids + count);
  std::vector<DWORD> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  return Transact(true, [&](sqlite3* db) {
    std::vector<DWORD> ids;
    Statement select(db, "SELECT id FROM entries ORDER BY id");
    while (select.Step()) ids.push_back(static_cast<DWORD>(select.Int(0)));
    // The sorted list must equal all stored ids, so a missing, extra or repeated id is refused.
    // E.g. stored 1001..1003 with order {1003, 1001, 1002} sorts to a match, and they get
    // positions 0, 1 and 2.
    if (ids != sorted) return WSAEINVAL;
    for (std::size_t position = 0; position < order.size(); ++position) {
      Statement(db, "UPDATE entries SET position = ? WHERE id = ?")
          .Bind(static_cast<std::int64_t>(position))
          .Bind(std::int64_t{order[position]})
          .Run();
    }
    return 0;
  });
}

}  // namespace platform
