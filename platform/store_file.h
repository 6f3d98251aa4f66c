#pragma once
// Opening one of the machine root's SQLite stores (registry.db, winsock.db) as this process may.
//
// A private root (the tests', the per-user default: owner-only) keeps its stores owner-only and in
// WAL mode, as fast as several processes of one user can share them. A shared root, one that
// others may enter (the installed package's /var/lib/quorin7, 0755), is written by its owner and
// read by everyone: its stores are created readable by all and use the rollback journal, since a
// reader that may not write cannot open a WAL database while no writer holds it open (it would
// have to create the -wal and -shm files). A process that may read a store of a shared root but
// not write it gets a read-only connection; its writes then fail as the store's "read-only"
// error. In a private root a store that its owner may not write is a fault and fails to open.
//
// A store that is read at every program's start and written only by setup (the catalog) keeps the
// rollback journal in a private root too: a reader then only locks and reads, where in WAL mode
// the last connection of a moment creates, checkpoints and removes the -wal and -shm files.
//
// A store of secrets in a shared root (the installed machine's registry, which holds the group
// password) is readable by one group instead of everyone: the service's, whose control programs
// read the settings. Every writer that opens it gives it that group and mode 0640 again, so no
// tool's umask or a store made afresh leaves it readable by all.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <sqlite3.h>

namespace platform {

struct StoreConnection {
  sqlite3* db = nullptr;  // owned by the caller (sqlite3_close)
  int code = SQLITE_OK;   // SQLite's result when `db` is null or could not be set up
  int system_error = 0;   // errno, when the file itself could not be opened
  bool read_only = false;
};

// Creates `file` when missing and this process may, then opens it: read-write, with the busy
// time-out and the journal mode the folder calls for, or read-only when the file of a shared root
// may only be read. On failure `db` is null and `code` (with `system_error`) says why.
// `readers`: in a shared root, the only group besides the owner that may read the store.
// `rarely_written`: the rollback journal whatever the folder.
StoreConnection OpenStore(const std::filesystem::path& file, int busy_timeout_ms,
                          std::optional<gid_t> readers = std::nullopt, bool rarely_written = false);

}  // namespace platform
