#include "platform/store_file.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/machine_root.h"

namespace platform {
namespace {

// Changing the journal mode takes the database lock without consulting the busy handler, so a
// process that opens a store while another one sets it up retries until the time-out.
int EnterJournalMode(sqlite3* db, const char* statement, int busy_timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
  for (;;) {
    int rc = sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK || (rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

StoreConnection OpenStore(const std::filesystem::path& file, int busy_timeout_ms, std::optional<gid_t> readers,
                          bool rarely_written) {
  StoreConnection store;
  const bool shared = OthersMayEnter(file.parent_path());
  const mode_t shared_mode = readers ? 0640 : 0644;
  // Created here rather than by SQLite so that the mode is right from the start; SQLite gives its
  // journal files the same mode.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, shared ? shared_mode : 0600);
  // Only in a shared root is that the normal state of a store; in a private root it is a fault.
  if (fd < 0 && shared && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    store.read_only = fd >= 0;
  }
  if (fd < 0) {
    store.code = SQLITE_CANTOPEN;
    store.system_error = errno;
    return store;
  }
  // Whatever the creator's umask, a shared store is readable by all, or by its readers' group.
  if (shared && !store.read_only) {
    [[maybe_unused]] const int given = readers ? fchown(fd, static_cast<uid_t>(-1), *readers) : 0;
    fchmod(fd, shared_mode);
  }
  ::close(fd);
  const int flags = (store.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  store.code = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (store.code == SQLITE_OK) {
    sqlite3_busy_timeout(db, busy_timeout_ms);
    if (!store.read_only) {
      store.code = EnterJournalMode(
          db, shared || rarely_written ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL", busy_timeout_ms);
      if (store.code == SQLITE_OK) store.code = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
  }
  if (store.code != SQLITE_OK) {
    sqlite3_close(db);
    return store;
  }
  store.db = db;
  return store;
}

}  // namespace platform
