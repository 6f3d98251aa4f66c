/*
 * Keeps a Windows-style registry in a SQLite file: keys form a tree in one table linked by parent
 * id, and values sit in a second table keyed by key id and folded name. A RegistryKey holds a
 * shared RegistryDatabase, its key's row id and its access mask. Methods of an open key check that
 * mask, then run a lambda through RegistryDatabase::Transact, which serializes threads on a mutex,
 * connects on first use, wraps the lambda in BEGIN and COMMIT or ROLLBACK, and turns SQLite errors
 * into LSTATUS codes with text in a thread-local string. HiveDatabase caches one RegistryDatabase
 * per file path and swaps it when the file on disk changes identity. Each change to a key's values
 * or subkeys moves its last_write forward through Touch.
 */
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "platform/machine_root.h"
#include "platform/store_file.h"

namespace platform {
namespace {

constexpr std::int64_t kRootId = 1;  // HKEY_LOCAL_MACHINE
// A transaction waiting longer than this for another process's lock fails with SQLITE_BUSY, which
// StatusOf reports as ERROR_REGISTRY_IO_FAILED.
constexpr int kBusyTimeoutMs = 30000;

// Names and parents are looked up through the folded name; `name` keeps the first spelling.
// AUTOINCREMENT keeps ids of deleted keys from being reused, so a handle to a deleted key can
// never reach a newer key.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id),
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  last_write INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, folded);
CREATE TABLE IF NOT EXISTS key_values(
  key INTEGER NOT NULL REFERENCES keys(id),
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, folded)) WITHOUT ROWID;
INSERT OR IGNORE INTO keys(id, parent, name, folded, last_write) VALUES(1, NULL, '', '', 0);
)sql";

// Thrown by Statement, Exec and Connect and caught only in RegistryDatabase::Transact; `code` is a
// SQLite result code, possibly an extended one.
struct SqlError {
  int code;
  int system_error = 0;  // errno, when the file itself could not be opened
};

// Kept per thread so each thread reads the failure of its own last operation; Transact clears it
// first, but an operation that fails before reaching Transact (such as a failed access check)
// leaves the earlier text in place.
thread_local std::string last_store_failure;

// Builds "registry.db: <SQLite's text for the code>", followed by ": <errno text>" when the file
// itself could not be opened.
std::string FailureText(const SqlError& error) {
  std::string text = std::string("registry.db: ") + sqlite3_errstr(error.code);
  if (error.system_error != 0) text += std::string(": ") + std::strerror(error.system_error);
  return text;
}

LSTATUS StatusOf(int sqlite_code) {
  // Extended result codes keep the primary code in their low 8 bits, so masking lets an extended
  // code such as an I/O read error reach the same branch as its primary code.
  switch (sqlite_code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// sqlite3_exec runs every statement in `sql` in turn, which is what lets the multi-statement
// kSchema go through in one call.
void Exec(sqlite3* db, const char* sql) {
  if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
    throw SqlError{rc};
}

// Owns one prepared statement and finalizes it exactly once, since copying is deleted. Each Bind
// fills the next `?` in call order, so a chain of Bind calls must follow the order of placeholders
// in the SQL.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); rc != SQLITE_OK) {
      throw SqlError{rc};
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(std::int64_t value) {
    // Pre-increment because SQLite numbers parameters from 1.
    return Checked(sqlite3_bind_int64(stmt_, ++bound_, value));
  }
  // A null pointer would bind SQL NULL; empty texts and blobs must stay non-null.
  Statement& Bind(std::string_view text) {
    // The length is passed explicitly, so the view needs no terminating zero; SQLITE_TRANSIENT
    // makes SQLite copy the bytes, so the view may end right after the call.
    return Checked(sqlite3_bind_text(stmt_, ++bound_, text.empty() ? "" : text.data(),
                                     static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  Statement& BindBlob(const void* data, DWORD size) {
    static const std::uint8_t kEmpty = 0;
    // SQLite takes the length as an int; a larger size is refused as SQLITE_TOOBIG, which Transact
    // reports as ERROR_REGISTRY_IO_FAILED.
    if (size > static_cast<DWORD>(std::numeric_limits<int>::max())) throw SqlError{SQLITE_TOOBIG};
    // An empty value points at kEmpty, so a zero-length blob is stored instead of a NULL that the
    // NOT NULL column would reject.
    return Checked(sqlite3_bind_blob(stmt_, ++bound_, size == 0 ? &kEmpty : data,
                                     static_cast<int>(size), SQLITE_TRANSIENT));
  }

  // True when a row is ready, false when the statement is done.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError{rc};
  }
  // Steps to the end and discards any rows; used for INSERT, UPDATE and DELETE.
  void Run() {
    while (Step()) {
    }
  }

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  // sqlite3_column_text is called before sqlite3_column_bytes so the byte count matches the text
  // returned; a NULL column becomes an empty string.
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(text ? text : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  // A zero-length blob yields an empty vector.
  std::vector<std::uint8_t> Blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt_, column));
  }

 private:
  Statement& Checked(int rc) {
    if (rc != SQLITE_OK) throw SqlError{rc};
    return *this;
  }

  sqlite3_stmt* stmt_ = nullptr;
  int bound_ = 0;
};

// Only ASCII letters are lowered, so "MyKey" folds to "mykey" while bytes of 0x80 and above stay
// as they are.
std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Turns the nanoseconds since the epoch stored in last_write back into a clock time; a coarser
// clock period truncates.
RegistryTime ToTime(std::int64_t nanoseconds) {
  return RegistryTime(
      std::chrono::duration_cast<RegistryTime::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// Nanoseconds since the system_clock epoch, the unit kept in keys.last_write.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Splits a "\"-separated key path. One trailing "\" is tolerated; other empty components are not.
LSTATUS SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
  // Example: "A\B\" loses its last "\" and splits into "A" and "B"; "\" alone or "" gives no
  // parts, meaning the starting key itself; "A\\B" and "\A" contain an empty component and yield
  // ERROR_BAD_PATHNAME.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  for (;;) {
    // find returns npos when no separator is left, and min clamps it so the last component runs to
    // the end.
    std::size_t end = std::min(path.find('\\'), path.size());
    std::string_view part = path.substr(0, end);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyNameLength || part.find('\0') != std::string_view::npos) {
      return ERROR_INVALID_PARAMETER;
    }
    // The parts are views into the caller's path and stay valid only as long as that storage does.
    parts.push_back(part);
    if (end == path.size()) return ERROR_SUCCESS;
    path.remove_prefix(end + 1);
  }
}

// Every operation on a handle calls this inside its transaction, so a key deleted by any process
// or thread is seen as ERROR_KEY_DELETED.
bool KeyExists(sqlite3* db, std::int64_t id) {
  return Statement(db, "SELECT 1 FROM keys WHERE id = ?").Bind(id).Step();
}

// Matches on the folded name through the unique (parent, folded) index, so at most one row can
// match.
std::optional<std::int64_t> FindChild(sqlite3* db, std::int64_t parent, std::string_view folded) {
  Statement find(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
  if (!find.Bind(parent).Bind(folded).Step()) return std::nullopt;
  return find.Int(0);
}

// Marks a change of the key's values or subkeys; the time never stands still or goes back.
void Touch(sqlite3* db, std::int64_t id) {
  Statement(db, "UPDATE keys SET last_write = MAX(?, last_write + 1) WHERE id = ?")
      .Bind(Now())
      .Bind(id)
      .Run();
}

// The caller must have found no child of this folded name in the same write transaction; otherwise
// the unique index rejects the insert and SqlError is thrown.
std::int64_t AddChild(sqlite3* db, std::int64_t parent, std::string_view name) {
  Statement(db, "INSERT INTO keys(parent, name, folded, last_write) VALUES(?, ?, ?, ?)")
      .Bind(parent)
      .Bind(name)
      .Bind(Fold(name))
      .Bind(Now())
      .Run();
  Touch(db, parent);
  // Touch runs only an UPDATE, which does not change the last insert rowid, so this is still the
  // new key's id.
  return sqlite3_last_insert_rowid(db);
}

}  // namespace

// One connection to one registry.db, opened on first use; every operation is a transaction under
// the mutex.
class RegistryDatabase {
 public:
  // Only stores the path; nothing is opened until the first Transact.
  explicit RegistryDatabase(std::string path) : path_(std::move(path)) {}
  ~RegistryDatabase() { sqlite3_close(db_); }
  RegistryDatabase(const RegistryDatabase&) = delete;
  RegistryDatabase& operator=(const RegistryDatabase&) = delete;

  // Runs `body` in a transaction (a write transaction takes the database's write lock up front so
  // that the busy time-out applies). A write commits only when `body` succeeds.
  LSTATUS Transact(bool write, const std::function<LSTATUS(sqlite3*)>& body) {
    // All threads of the process share this one connection, so each operation holds the mutex for
    // its whole transaction.
    std::lock_guard lock(mutex_);
    last_store_failure.clear();
    try {
      // db_ stays null after a failed Connect, so every later call tries to connect again.
      if (!db_) Connect();
      // Reads use a deferred BEGIN and take no write lock.
      Exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
      LSTATUS status = body(db_);
      // A read commits even when the body returned an error, since it changed nothing; a failing
      // write rolls back every change the body made.
      Exec(db_, status == ERROR_SUCCESS || !write ? "COMMIT" : "ROLLBACK");
      return status;
    } catch (const SqlError& error) {
      // Rolls back any transaction left open but keeps the connection for the next call.
      Abandon();
      last_store_failure = FailureText(error);
      return StatusOf(error.code);
    } catch (const std::exception& error) {
      Abandon();
      last_store_failure = std::string("registry.db: ") + error.what();
      return ERROR_REGISTRY_IO_FAILED;
    }
  }

  // True when the file this connection opened is no longer the one at the path (the machine root
  // was removed or the file replaced): changes made through it would be lost.
  bool Replaced() {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    struct stat st {};
    // Compares the device and inode recorded by Connect; a failing stat, such as for a removed
    // file, also counts as replaced. A database that never connected reports false and is kept.
    return ::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_;
  }

 private:
  void Connect() {
    StoreConnection store = OpenStore(path_, kBusyTimeoutMs, Readers());
    if (!store.db) throw SqlError{store.code, store.system_error};
    // Closes the new connection if any later step throws; it is released into db_ only after every
    // step succeeded.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(store.db, &sqlite3_close);
    struct stat st {};
    // Records the identity of the file that is now at the path, for Replaced.
    if (::stat(path_.c_str(), &st) != 0) throw SqlError{SQLITE_CANTOPEN, errno};
    // A reader that may not write finds the schema made by the store's owner.
    if (!store.read_only) {
      sqlite3* db = store.db;
      // The write lock makes processes that create the schema at the same time take turns under
      // the busy time-out; IF NOT EXISTS and INSERT OR IGNORE make a repeat harmless.
      Exec(db, "BEGIN IMMEDIATE");
      try {
        Exec(db, kSchema);
        // The root row is inserted with last_write 0; the first writer stamps it once, and later
        // connections find it nonzero and leave it.
        Statement(db, "UPDATE keys SET last_write = ? WHERE id = ? AND last_write = 0")
            .Bind(Now())
            .Bind(kRootId)
            .Run();
        Exec(db, "COMMIT");
      } catch (const SqlError&) {
        // Rolls back whatever the failed schema step left and throws the original error on.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
    db_ = guard.release();
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }

  // The installed machine's registry holds the group password: besides root only the service's
  // group reads it.
  std::optional<gid_t> Readers() const {
    // Gives a group only when the database's folder is an installed root and an installed service
    // is found; otherwise no group is passed to OpenStore.
    if (!IsInstalledRoot(std::filesystem::path(path_).parent_path())) return std::nullopt;
    if (auto service = InstalledService()) return service->gid;
    return std::nullopt;
  }

  void Abandon() {
    // Autocommit off means a transaction is still open.
    if (db_ && !sqlite3_get_autocommit(db_))
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  const std::string path_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  // device_ and inode_ are meaningful only while db_ is non-null.
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

namespace {

// The database of a hive: the machine root's, or the user's own (both read from the environment on
// every call); null when its folder cannot be made.
std::shared_ptr<RegistryDatabase> HiveDatabase(Hive hive) {
  // Entries are never removed: each path keeps one database object for the life of the process.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<RegistryDatabase>> databases;
  try {
    std::string path =
        ((hive == Hive::kLocalMachine ? MachineRoot() : UserStateDirectory()) / "registry.db").string();
    std::lock_guard lock(mutex);
    auto& database = databases[path];
    // Handles opened earlier keep their shared_ptr to the old object and go on using its
    // connection; only later opens get the new one.
    if (!database || database->Replaced()) database = std::make_shared<RegistryDatabase>(path);
    return database;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// Returns a copy of this thread's text.
std::string RegistryStoreFailure() { return last_store_failure; }

namespace {

LSTATUS DeleteBelow(RegistryDatabase& database, std::int64_t parent_id, std::string_view path) {
  std::vector<std::string_view> parts;
  // A malformed path fails before any transaction starts.
  if (LSTATUS status = SplitPath(path, parts); status != ERROR_SUCCESS) return status;
  // An empty path would name the starting key itself, so deleting it this way is refused.
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  return database.Transact(true, [&](sqlite3* db) -> LSTATUS {
    if (!KeyExists(db, parent_id)) return ERROR_KEY_DELETED;
    // `owner` ends as the parent of the deleted key; for "A\B" it is A's id and `id` is B's.
    std::int64_t owner = parent_id;
    std::int64_t id = parent_id;
    for (auto part : parts) {
      owner = id;
      auto child = FindChild(db, id, Fold(part));
      if (!child) return ERROR_FILE_NOT_FOUND;
      id = *child;
    }
    // A key with any subkey is left untouched; nothing is deleted.
    if (Statement(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1").Bind(id).Step()) {
      return ERROR_ACCESS_DENIED;
    }
    // Values and key row go in the same write transaction, so no values remain under the deleted
    // id.
    Statement(db, "DELETE FROM key_values WHERE key = ?").Bind(id).Run();
    Statement(db, "DELETE FROM keys WHERE id = ?").Bind(id).Run();
    Touch(db, owner);
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegistryKey::Open(std::string_view path, REGSAM access) {
  return Open(Hive::kLocalMachine, path, access);
}

LSTATUS RegistryKey::Open(Hive hive, std::string_view path, REGSAM access) {
  // With no parent handle there is no access mask to check.
  return OpenOrCreate(HiveDatabase(hive), kRootId, path, access, false, nullptr);
}

LSTATUS RegistryKey::Open(const RegistryKey& parent, std::string_view path, REGSAM access) {
  // Check(0) only requires the parent to be open; opening below a key needs no specific right.
  LSTATUS status = parent.Check(0);
  if (status != ERROR_SUCCESS) {
    Close();
    return status;
  }
  return OpenOrCreate(parent.database_, parent.id_, path, access, false, nullptr);
}

LSTATUS RegistryKey::Create(std::string_view path, REGSAM access, DWORD* disposition) {
  return Create(Hive::kLocalMachine, path, access, disposition);
}

LSTATUS RegistryKey::Create(Hive hive, std::string_view path, REGSAM access, DWORD* disposition) {
  return OpenOrCreate(HiveDatabase(hive), kRootId, path, access, true, disposition);
}

LSTATUS RegistryKey::Create(const RegistryKey& parent, std::string_view path, REGSAM access,
                            DWORD* disposition) {
  // Required even when every key on the path already exists.
  LSTATUS status = parent.Check(KEY_CREATE_SUB_KEY);
  if (status != ERROR_SUCCESS) {
    Close();
    return status;
  }
  return OpenOrCreate(parent.database_, parent.id_, path, access, true, disposition);
}

LSTATUS RegistryKey::OpenOrCreate(std::shared_ptr<RegistryDatabase> database,
                                  std::int64_t parent_id, std::string_view path, REGSAM access,
                                  bool create, DWORD* disposition) {
  Close();  // `database` is a copy, so `parent` may be this key
  // Null when HiveDatabase could not find or make the hive's folder.
  if (!database) return ERROR_REGISTRY_IO_FAILED;
  std::vector<std::string_view> parts;
  if (LSTATUS status = SplitPath(path, parts); status != ERROR_SUCCESS) return status;
  std::int64_t id = parent_id;
  bool created = false;
  // Open runs as a read transaction; only Create takes the write lock.
  LSTATUS status = database->Transact(create, [&](sqlite3* db) -> LSTATUS {
    if (!KeyExists(db, parent_id)) return ERROR_KEY_DELETED;
    for (auto part : parts) {
      if (auto child = FindChild(db, id, Fold(part))) {
        id = *child;
      } else if (create) {
        // Example: Create of "A\B\C" where only A exists adds B and then C, moving the last-write
        // times of A and B.
        id = AddChild(db, id, part);
        created = true;
      } else {
        return ERROR_FILE_NOT_FOUND;
      }
    }
    return ERROR_SUCCESS;
  });
  // The handle stays closed after a failure.
  if (status != ERROR_SUCCESS) return status;
  database_ = std::move(database);
  id_ = id;
  access_ = access;
  // Once one component is missing, every later one is new too, so `created` tells whether the
  // final key is new.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// Needs no handle and checks no access mask; the path is relative to the machine hive's root.
LSTATUS RegistryKey::DeleteKey(std::string_view path) {
  auto database = HiveDatabase(Hive::kLocalMachine);
  return database ? DeleteBelow(*database, kRootId, path) : ERROR_REGISTRY_IO_FAILED;
}

LSTATUS RegistryKey::DeleteSubKey(std::string_view path) {
  if (LSTATUS status = Check(KEY_CREATE_SUB_KEY); status != ERROR_SUCCESS) return status;
  // Check has already made sure database_ is non-null.
  return DeleteBelow(*database_, id_, path);
}

void RegistryKey::Close() {
  // Drops only this handle's reference; the database object lives on while other handles or the
  // HiveDatabase cache hold it.
  database_.reset();
  id_ = 0;
  access_ = 0;
}

LSTATUS RegistryKey::Check(REGSAM needed) const {
  if (!database_) return ERROR_INVALID_HANDLE;
  // Every needed bit must be present; for example KEY_READ (0x20019) has KEY_QUERY_VALUE and
  // KEY_ENUMERATE_SUB_KEYS but not KEY_CREATE_SUB_KEY.
  return (access_ & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegistryKey::QueryValue(std::string_view name, DWORD* type, void* data, DWORD* size) const {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (LSTATUS status = Check(KEY_QUERY_VALUE); status != ERROR_SUCCESS) return status;
  return database_->Transact(false, [&](sqlite3* db) -> LSTATUS {
    if (!KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Statement query(db, "SELECT type, data FROM key_values WHERE key = ? AND folded = ?");
    if (!query.Bind(id_).Bind(Fold(name)).Step()) return ERROR_FILE_NOT_FOUND;
    // The type is filled even when the result will be ERROR_MORE_DATA.
    if (type) *type = static_cast<DWORD>(query.Int(0));
    std::vector<std::uint8_t> stored = query.Blob(1);
    auto stored_size = static_cast<DWORD>(stored.size());
    LSTATUS status = ERROR_SUCCESS;
    if (data) {
      // Too small a buffer gets nothing copied; `*size` is still set to the stored size below.
      if (*size < stored_size) {
        status = ERROR_MORE_DATA;
      } else if (stored_size > 0) {
        std::memcpy(data, stored.data(), stored_size);
      }
    }
    if (size) *size = stored_size;
    return status;
  });
}

LSTATUS RegistryKey::QueryString(std::string_view name, std::string& text) const {
  std::string buffer;
  DWORD type = REG_NONE;
  DWORD size = 0;
  // Asks again while the value does not fit: another process may have made it longer meanwhile.
  for (;;) {
    // Example: for stored "abc" with its zero byte (4 bytes), the first call with size 0 returns
    // ERROR_MORE_DATA and size 4, the buffer grows to 4, and the second call copies it. An empty
    // value succeeds on the first call.
    LSTATUS status = QueryValue(name, &type, buffer.data(), &size);
    if (status == ERROR_MORE_DATA) {
      buffer.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    // Shrinks the buffer when the value became shorter than on the previous try.
    buffer.resize(size);
    // find returns npos when there is no zero byte, and substr then keeps the whole buffer.
    text = buffer.substr(0, buffer.find('\0'));
    return ERROR_SUCCESS;
  }
}

LSTATUS RegistryKey::QueryDword(std::string_view name, DWORD& value) const {
  DWORD type = REG_NONE;
  DWORD stored = 0;
  DWORD size = sizeof stored;
  LSTATUS status = QueryValue(name, &type, &stored, &size);
  // The type is checked before the size: an 8-byte REG_QWORD gives ERROR_UNSUPPORTED_TYPE, while a
  // REG_DWORD of 2 or 8 bytes gives ERROR_INVALID_DATA.
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return status;
  if (type != REG_DWORD) return ERROR_UNSUPPORTED_TYPE;
  if (status == ERROR_MORE_DATA || size != sizeof stored) return ERROR_INVALID_DATA;
  value = stored;
  return ERROR_SUCCESS;
}

LSTATUS RegistryKey::SetValue(std::string_view name, DWORD type, const void* data, DWORD size) {
  // Null data is accepted only with size 0, which stores an empty value.
  if (!data && size > 0) return ERROR_INVALID_PARAMETER;
  if (LSTATUS status = Check(KEY_SET_VALUE); status != ERROR_SUCCESS) return status;
  return database_->Transact(true, [&](sqlite3* db) -> LSTATUS {
    if (!KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Statement(db,
              "INSERT INTO key_values(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
              "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data")
        .Bind(id_)
        .Bind(name)
        .Bind(Fold(name))
        .Bind(static_cast<std::int64_t>(type))
        .BindBlob(data, size)
        .Run();
    Touch(db, id_);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegistryKey::SetString(std::string_view name, std::string_view text) {
  // A string_view need not end in a zero byte, so the copy supplies one; "abc" is stored as 4
  // bytes.
  std::string stored(text);  // c_str() supplies the terminating zero byte
  return SetValue(name, REG_SZ, stored.c_str(), static_cast<DWORD>(stored.size() + 1));
}

LSTATUS RegistryKey::SetDword(std::string_view name, DWORD value) {
  // Stores the 4 bytes of `value` in host byte order.
  return SetValue(name, REG_DWORD, &value, sizeof value);
}

LSTATUS RegistryKey::DeleteValue(std::string_view name) {
  if (LSTATUS status = Check(KEY_SET_VALUE); status != ERROR_SUCCESS) return status;
  return database_->Transact(true, [&](sqlite3* db) -> LSTATUS {
    if (!KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Statement(db, "DELETE FROM key_values WHERE key = ? AND folded = ?")
        .Bind(id_)
        .Bind(Fold(name))
        .Run();
    // sqlite3_changes counts the rows of the DELETE just run; 0 means no such value, and the write
    // is rolled back without a Touch.
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    Touch(db, id_);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegistryKey::EnumKey(DWORD index, char* name, DWORD* name_size,
                             RegistryTime* last_write) const {
  if (!name || !name_size) return ERROR_INVALID_PARAMETER;
  if (LSTATUS status = Check(KEY_ENUMERATE_SUB_KEYS); status != ERROR_SUCCESS) return status;
  return database_->Transact(false, [&](sqlite3* db) -> LSTATUS {
    if (!KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Statement query(db,
                    "SELECT name, last_write FROM keys WHERE parent = ? ORDER BY folded "
                    "LIMIT 1 OFFSET ?");
    if (!query.Bind(id_).Bind(static_cast<std::int64_t>(index)).Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    std::string found = query.Text(0);
    auto length = static_cast<DWORD>(found.size());
    // Example: the name "Run" needs 4 bytes; with a 3-byte buffer the result is ERROR_MORE_DATA
    // and *name_size becomes 4.
    if (*name_size < length + 1) {
      *name_size = length + 1;
      return ERROR_MORE_DATA;
    }
    // Copies the name with its zero byte, then reports the length without it (3 for "Run").
    std::memcpy(name, found.c_str(), length + 1);
    *name_size = length;
    if (last_write) *last_write = ToTime(query.Int(1));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegistryKey::EnumValue(DWORD index, RegistryValue& value) const {
  if (LSTATUS status = Check(KEY_QUERY_VALUE); status != ERROR_SUCCESS) return status;
  return database_->Transact(false, [&](sqlite3* db) -> LSTATUS {
    if (!KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Statement query(db,
                    "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY folded "
                    "LIMIT 1 OFFSET ?");
    if (!query.Bind(id_).Bind(static_cast<std::int64_t>(index)).Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    // `value` is filled only when an entry exists at `index`.
    value.name = query.Text(0);
    value.type = static_cast<DWORD>(query.Int(1));
    value.data = query.Blob(2);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegistryKey::LastWriteTime(RegistryTime& time) const {
  // Check(0) lets any open handle read the time, whatever its access mask.
  if (LSTATUS status = Check(0); status != ERROR_SUCCESS) return status;
  return database_->Transact(false, [&](sqlite3* db) -> LSTATUS {
    Statement query(db, "SELECT last_write FROM keys WHERE id = ?");
    // A missing row is itself the sign of a deleted key, so no separate KeyExists is needed here.
    if (!query.Bind(id_).Step()) return ERROR_KEY_DELETED;
    time = ToTime(query.Int(0));
    return ERROR_SUCCESS;
  });
}

}  // namespace platform
