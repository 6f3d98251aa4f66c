#pragma once
// The registry: HKEY_LOCAL_MACHINE as the system relies on it, kept in <machine root>/registry.db
// (SQLite, shared by every process of the machine root).
//
// Keys are addressed by paths with "\" separators relative to HKEY_LOCAL_MACHINE (or to an open
// key). Key and value names are case-insensitive with ASCII case folding; the spelling of the
// first creation is kept and is what enumeration reports. Values are a type number and raw bytes,
// stored exactly as written: a REG_SZ written with size 10 reads back with size 10.
//
// Results are Windows error codes (ERROR_SUCCESS and friends below) because callers branch on
// them. Failures of the database itself come back as ERROR_ACCESS_DENIED (cannot open or write
// the file), ERROR_REGISTRY_CORRUPT (not a database) or ERROR_REGISTRY_IO_FAILED (anything else,
// e.g. another process held the database longer than the busy time-out).
//
// Enumeration order: subkeys and values are enumerated by name, ASCII case-folded, byte order.
// Indexes are positions in that order at the time of the call, so deleting while enumerating
// index 0 visits every entry.
//
// Hives: HKEY_LOCAL_MACHINE is the machine root's registry.db. A second hive, the user's own
// (HKEY_CURRENT_USER's part), is registry.db in UserStateDirectory(): where a process that may
// not write the machine's hive keeps what is its user's.
//
// Concurrency: every operation is one SQLite transaction (busy time-out), so several processes
// may read and change the registry at once. One database connection per database file per
// process, opened on first use and shared by all threads under a mutex; a RegistryKey may be used
// from any thread but not from two threads at once. The file is created on first use, owner-only,
// or readable by all in a shared machine root (platform/store_file.h); a process that may only
// read it gets ERROR_ACCESS_DENIED for every change. Connections are not carried across fork(): a
// child must exec before using them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using DWORD = std::uint32_t;
using LSTATUS = std::int32_t;
using REGSAM = std::uint32_t;

inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_DATA = 13;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_BAD_PATHNAME = 161;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;
inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;         // QueryValue, EnumValue
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;           // SetValue, DeleteValue
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;      // Create below it, DeleteSubKey
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;  // EnumKey
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types. Any type number may be stored; these are the ones the system names.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Dispositions reported by Create.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name (one path component), as on Windows.
inline constexpr std::size_t kMaxKeyNameLength = 255;

using RegistryTime = std::chrono::system_clock::time_point;

struct RegistryValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
};

class RegistryDatabase;

enum class Hive { kLocalMachine, kCurrentUser };

// Why the database failed in the calling thread's last registry operation that reached it (locked
// past the busy time-out, not openable, damaged), in the database's own words with the file, e.g.
// "registry.db: database is locked"; empty when that operation did not fail so.
std::string RegistryStoreFailure();

// An open key: a handle with the access it was opened with. Closing (or destroying) it never
// changes the registry. When the key is deleted while the handle is open, every later operation on
// the handle fails with ERROR_KEY_DELETED. Operations on a closed handle fail with
// ERROR_INVALID_HANDLE.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens an existing key (RegOpenKeyEx): ERROR_FILE_NOT_FOUND when it is missing. An empty path
  // opens HKEY_LOCAL_MACHINE itself, or a second handle to `parent`. Open and Create close this
  // handle first (`parent` may be this handle); on failure it stays closed.
  LSTATUS Open(std::string_view path, REGSAM access);
  LSTATUS Open(Hive hive, std::string_view path, REGSAM access);
  LSTATUS Open(const RegistryKey& parent, std::string_view path, REGSAM access);

  // Opens the key, creating it and any missing keys on its path (RegCreateKeyEx);
  // `disposition`, when given, receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Creating
  // below `parent` needs KEY_CREATE_SUB_KEY on it.
  LSTATUS Create(std::string_view path, REGSAM access, DWORD* disposition = nullptr);
  LSTATUS Create(Hive hive, std::string_view path, REGSAM access, DWORD* disposition = nullptr);
  LSTATUS Create(const RegistryKey& parent, std::string_view path, REGSAM access,
                 DWORD* disposition = nullptr);

  // Deletes a key that has no subkeys, with its values (RegDeleteKey): ERROR_FILE_NOT_FOUND when
  // it is missing, ERROR_ACCESS_DENIED when it has subkeys. DeleteKey works from
  // HKEY_LOCAL_MACHINE; DeleteSubKey from this key and needs KEY_CREATE_SUB_KEY on it.
  static LSTATUS DeleteKey(std::string_view path);
  LSTATUS DeleteSubKey(std::string_view path);

  void Close();
  bool IsOpen() const { return database_ != nullptr; }

  // RegQueryValueEx: `type` (optional) receives the type. With `data` null, `size` (optional)
  // receives the stored size. Otherwise `*size` is the buffer size on entry; when the value does
  // not fit the result is ERROR_MORE_DATA and `*size` the size needed, else `*size` is the stored
  // size. ERROR_FILE_NOT_FOUND when there is no such value.
  LSTATUS QueryValue(std::string_view name, DWORD* type, void* data, DWORD* size) const;
  // A REG_SZ or REG_EXPAND_SZ value as text: the stored bytes up to the first zero byte.
  // ERROR_UNSUPPORTED_TYPE for other types.
  LSTATUS QueryString(std::string_view name, std::string& text) const;
  // A REG_DWORD value of 4 bytes; ERROR_UNSUPPORTED_TYPE for another type, ERROR_INVALID_DATA
  // for another size.
  LSTATUS QueryDword(std::string_view name, DWORD& value) const;

  // RegSetValueEx: stores `size` bytes from `data` as given, replacing an earlier value of the
  // same name (whose spelling is kept).
  LSTATUS SetValue(std::string_view name, DWORD type, const void* data, DWORD size);
  // REG_SZ with the size counting the terminating zero byte (length + 1).
  LSTATUS SetString(std::string_view name, std::string_view text);
  LSTATUS SetDword(std::string_view name, DWORD value);
  LSTATUS DeleteValue(std::string_view name);

  // RegEnumKeyEx: the name of the subkey at `index`. `*name_size` is the buffer size in bytes
  // on entry and the name length (without the zero byte) on success. When the name and its zero
  // byte do not fit, the result is ERROR_MORE_DATA and `*name_size` the size needed (name
  // length + 1). ERROR_NO_MORE_ITEMS past the last subkey. `last_write` (optional) receives
  // the subkey's last-write time.
  LSTATUS EnumKey(DWORD index, char* name, DWORD* name_size,
                  RegistryTime* last_write = nullptr) const;
  // The value at `index`; ERROR_NO_MORE_ITEMS past the last one.
  LSTATUS EnumValue(DWORD index, RegistryValue& value) const;

  // When a value of the key last changed or a subkey was last added or removed (RegQueryInfoKey).
  // Every change moves it strictly forward, even within one clock tick.
  LSTATUS LastWriteTime(RegistryTime& time) const;

 private:
  LSTATUS OpenOrCreate(std::shared_ptr<RegistryDatabase> database, std::int64_t parent_id,
                       std::string_view path, REGSAM access, bool create, DWORD* disposition);
  LSTATUS Check(REGSAM needed) const;

  std::shared_ptr<RegistryDatabase> database_;
  std::int64_t id_ = 0;
  REGSAM access_ = 0;
};

}  // namespace platform
