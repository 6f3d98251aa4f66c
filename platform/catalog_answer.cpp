/*
 * Caches, in a fixed-size file in the runtime folder, whether the socket-provider catalog holds a
 * provider, keyed by the catalog's file metadata and SQLite header. PublishCatalogAnswer reads the
 * catalog between two ReadKey calls and writes the Answer record through a temporary file renamed
 * over the final one. PublishedCatalogAnswer reads it back through RunDirectoryToRead and believes
 * it only when Matches agrees with the catalog's live key. CatalogHoldsProviderAsPublished falls
 * back to CatalogHoldsProvider on any miss, and the record travels as raw bytes, so publisher and
 * readers must share its layout.
 */
#include "platform/catalog_answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine_root.h"
#include "platform/socket_catalog.h"

namespace platform {
namespace {

constexpr const char* kFileName = "catalog-answer";
constexpr std::uint64_t kMagic = 0x314e415441433751;  // "Q7CATAN1" in memory order
// Bytes 18 and 19 are SQLite's write and read format versions, 1 for the rollback journal and 2
// for WAL.
constexpr std::size_t kHeaderSize = 100;                 // SQLite's database header

// What changes whenever the catalog file may have changed.
struct Key {
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t size;
  std::int64_t modified_s;
  std::int64_t modified_ns;
  std::int64_t changed_s;
  std::int64_t changed_ns;
  std::uint8_t header[kHeaderSize];
  // The defaulted comparison is member by member, so a change in any field or any header byte
  // breaks the match.
  friend bool operator==(const Key&, const Key&) = default;
};

// The published file, written and read whole.
struct Answer {
  std::uint64_t magic;
  Guid provider;
  Key key;
  std::uint32_t held;
  // Callers refuse catalog paths of 512 bytes or more, so a published path always keeps its
  // terminating zero.
  char catalog[512];  // the catalog's path, zero-terminated
};

std::string CatalogPath() { return (MachineRootPath() / "winsock.db").string(); }

// The key of the catalog at `path`; nothing when it is missing or unreadable, or not a SQLite
// store with the rollback journal (only that one advances the header's change counter).
std::optional<Key> ReadKey(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO placed at the path; S_ISREG then refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  Key key{};
  struct stat st {};
  const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    pread(fd, key.header, kHeaderSize, 0) == static_cast<ssize_t>(kHeaderSize);
  close(fd);
  constexpr char kFormat[] = "SQLite format 3";  // with its zero, the header's first 16 bytes
  // sizeof kFormat is 16, so the compare includes the zero; both version bytes must be 1, so a WAL
  // store (2) is never keyed.
  if (!read || std::memcmp(key.header, kFormat, sizeof kFormat) != 0 || key.header[18] != 1 || key.header[19] != 1)
    return std::nullopt;
  key.device = st.st_dev;
  key.inode = st.st_ino;
  key.size = st.st_size;
  key.modified_s = st.st_mtim.tv_sec;
  key.modified_ns = st.st_mtim.tv_nsec;
  key.changed_s = st.st_ctim.tv_sec;
  key.changed_ns = st.st_ctim.tv_nsec;
  return key;
}

std::optional<Answer> ReadAnswer(const ReadableRunDirectory& folder) {
  const int fd = open((folder.path / kFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  Answer answer{};
  struct stat st {};
  // The file must belong to the folder's owner, be writable by nobody else and be exactly
  // sizeof(Answer) long, so a record of another layout fails on its size.
  const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == folder.owner &&
                    (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size == static_cast<off_t>(sizeof answer) &&
                    pread(fd, &answer, sizeof answer, 0) == static_cast<ssize_t>(sizeof answer);
  close(fd);
  // held above 1 is refused, so only 0 or 1 becomes the answer.
  if (!read || answer.magic != kMagic || answer.held > 1) return std::nullopt;
  return answer;
}

bool Matches(const Answer& answer, const Guid& provider, const std::string& catalog, const Key& key) {
  return answer.provider == provider && answer.key == key &&
         std::strncmp(answer.catalog, catalog.c_str(), sizeof answer.catalog) == 0;
}

}  // namespace

std::optional<bool> PublishedCatalogAnswer(const Guid& provider) {
  const std::string catalog = CatalogPath();
  if (catalog.size() >= sizeof Answer::catalog) return std::nullopt;
  const std::optional<ReadableRunDirectory> folder = RunDirectoryToRead();
  if (!folder) return std::nullopt;
  const std::optional<Key> key = ReadKey(catalog);
  if (!key) return std::nullopt;
  const std::optional<Answer> answer = ReadAnswer(*folder);
  if (!answer || !Matches(*answer, provider, catalog, *key)) return std::nullopt;
  return answer->held == 1;
}

bool CatalogHoldsProviderAsPublished(const Guid& provider) {
  // A missing catalog answers false before CatalogHoldsProvider runs.
  if (std::optional<bool> published = PublishedCatalogAnswer(provider)) return *published;
  if (access(CatalogPath().c_str(), F_OK) != 0) return false;
  return CatalogHoldsProvider(provider);
}

bool PublishCatalogAnswer(const Guid& provider) {
  // A still-matching answer is not rewritten; the check applies the same folder and owner rules a
  // reader does.
  if (PublishedCatalogAnswer(provider)) return true;
  const std::string catalog = CatalogPath();
  if (catalog.size() >= sizeof Answer::catalog) return false;
  const std::optional<Key> before = ReadKey(catalog);
  if (!before) return false;
  const std::optional<bool> held = CatalogHoldsProviderNow(provider);
  const std::optional<Key> after = ReadKey(catalog);
  // A commit during the read changes the size, times or header counter, so `after` differs and
  // nothing is published; a catalog that could not be read (held empty) is not published either.
  if (!held || !after || !(*after == *before)) return false;

  Answer answer = Answer();  // value-initialized: the padding is written as zeros too
  answer.magic = kMagic;
  answer.provider = provider;
  answer.key = *before;
  answer.held = *held ? 1 : 0;
  // No zero is copied: the value-initialised record is already zero past the path.
  std::memcpy(answer.catalog, catalog.c_str(), catalog.size());

  const std::filesystem::path folder = RunDirectory();
  const std::filesystem::path final_path = folder / kFileName;
  const std::filesystem::path temp_path = folder / (std::string(kFileName) + ".tmp");
  // 0644 in a shared runtime folder so that other users' programs can read it, else 0600.
  const mode_t mode = RunDirectoryShared() ? 0644 : 0600;
  // A stale ".tmp" is removed so that O_EXCL can succeed; O_EXCL and O_NOFOLLOW refuse a file or
  // link someone else put there.
  unlink(temp_path.c_str());
  const int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  // fchmod sets the mode in full, as the umask may have narrowed the one given to open.
  const bool written = fchmod(fd, mode) == 0 && write(fd, &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
  close(fd);
  // rename replaces the final file at once, so a reader sees the old record or the new one, whole.
  if (!written || rename(temp_path.c_str(), final_path.c_str()) != 0) {
    unlink(temp_path.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
