#include "platform/file_object.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace platform {

// The mapped record; the object's name follows it in the file (`name_size` bytes).
struct FileRecord {
  std::uint32_t magic;
  std::uint32_t layout;  // sizeof(FileRecord): refuses a record of an incompatible build
  std::uint32_t kind;
  std::uint32_t name_size;
  pthread_mutex_t mutex;
  std::uint32_t wake_sequence;  // futex word, changed under the mutex when sleepers must re-check
  std::uint32_t waiters;        // sleepers (and, after a killed sleeper, an over-count)
  std::int64_t count;
  std::int64_t maximum;
  std::uint32_t consume_on_wait;
};

namespace {

constexpr std::uint32_t kMagic = 0x51374f42;
// Escaped names longer than this are replaced by a hash (file names are limited to 255 bytes).
constexpr std::size_t kMaxFileName = 200;
// Passes of an attach that meets files being removed or made by others; each yields to them.
constexpr int kMaxAttachPasses = 1000;

std::error_code LastError() { return {errno, std::generic_category()}; }

// "<kind>-<name>" with every byte outside [A-Za-z0-9._-] written as %XX, so that different names
// never share a file and no name reaches outside the folder. Names that escape too long become
// "<kind>-#<64-bit hash>"; '#' never appears in an escaped name, and the record keeps the full
// name, so a hash collision is refused instead of joining another object.
std::string FileName(std::uint32_t kind, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string prefix = kind == 1 ? "event-" : "semaphore-";
  std::string file = prefix;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    if (plain) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += kHex[c >> 4];
      file += kHex[c & 15];
    }
  }
  if (file.size() <= kMaxFileName) return file;
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
  file = prefix + "#";
  for (int shift = 60; shift >= 0; shift -= 4) file += kHex[(hash >> shift) & 15];
  return file;
}

// A read lock on the first byte marks a holder; the write lock means "no other holder". The
// locks belong to the open file description, conflict between two handles of one process too,
// and turn from read to write and back atomically.
bool HolderLock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int rc;
  do rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The oldest builds mark their holds with a shared flock only and decide "alone" by the exclusive
// one: every holder keeps a shared flock as well, and "alone" also needs the exclusive flock.
int Flock(int fd, int operation) {
  int rc;
  do rc = flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

void InitRecord(FileRecord* record, std::uint32_t kind, const FileObject::Initial& initial, std::string_view name) {
  new (record) FileRecord{};
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&record->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  record->layout = sizeof(FileRecord);
  record->kind = kind;
  record->name_size = static_cast<std::uint32_t>(name.size());
  record->count = initial.count;
  record->maximum = initial.maximum;
  record->consume_on_wait = initial.consume_on_wait;
  name.copy(reinterpret_cast<char*>(record + 1), name.size());
  record->magic = kMagic;
}

bool Matches(const FileRecord* record, std::uint32_t kind, std::string_view name) {
  return record->magic == kMagic && record->layout == sizeof(FileRecord) && record->kind == kind &&
         record->name_size == name.size() &&
         std::memcmp(reinterpret_cast<const char*>(record + 1), name.data(), name.size()) == 0;
}

int ClampToInt(std::int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

std::unique_ptr<FileObject> FileObject::Attach(const std::filesystem::path& folder, std::uint32_t kind,
                                               std::string_view name, const Initial* initial, std::error_code& error) {
  std::filesystem::path path = folder / FileName(kind, name);
  struct stat folder_stat {};
  if (initial && ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || stat(folder.c_str(), &folder_stat) != 0)) {
    error = LastError();
    return nullptr;
  }
  // In a folder its group shares, what is made there is the group's too, whatever the umask.
  const bool group_shared = (folder_stat.st_mode & S_IWGRP) != 0;
  std::unique_ptr<FileObject> object(new FileObject());
  // A pass ends without an answer when the file it opened was removed by its last holder, or was
  // still being made by a creator that has not locked it yet; the next pass opens afresh.
  for (int pass = 0; pass < kMaxAttachPasses; ++pass) {
    if (pass > 0) sched_yield();
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (initial ? O_CREAT : 0), 0600);
    if (fd < 0) {
      error = LastError();
      return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      error = LastError();
      close(fd);
      return nullptr;
    }
    object->foreign_ = st.st_uid != geteuid();
    if (initial && group_shared && !object->foreign_) fchmod(fd, 0660);
    const Joined joined = object->Join(fd, path, kind, name, initial, error);
    if (joined == Joined::kAgain) continue;
    if (joined == Joined::kFailed) {
      close(fd);
      return nullptr;
    }
    object->fd_ = fd;
    object->path_ = std::move(path);
    object->already_existed_ = joined == Joined::kExisting;
    return object;
  }
  error = std::make_error_code(std::errc::resource_unavailable_try_again);
  return nullptr;
}

FileObject::Joined FileObject::Join(int fd, const std::filesystem::path& path, std::uint32_t kind,
                                    std::string_view name, const Initial* initial, std::error_code& error) {
  const std::size_t size = sizeof(FileRecord) + name.size();
  struct stat st {};
  auto again = [fd] {
    close(fd);
    return Joined::kAgain;
  };
  auto fail = [&error](std::error_code reason) {
    error = reason;
    return Joined::kFailed;
  };
  const bool alone = HolderLock(fd, F_WRLCK, /*wait=*/false);
  if (!alone && errno != EAGAIN && errno != EACCES) return fail(LastError());
  if (alone) {
    if (fstat(fd, &st) != 0) return fail(LastError());
    if (st.st_nlink == 0) return again();  // its last holder removed it meanwhile
    const int oldest = Flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (oldest != 0 && oldest != EWOULDBLOCK) return fail(LastError());
    if (oldest == 0) {
      // Nobody holds the object: the file is new, or left behind by holders that died.
      if (!initial) {
        unlink(path.c_str());
        return fail(std::make_error_code(std::errc::no_such_file_or_directory));
      }
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(LastError());
      void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (address == MAP_FAILED) return fail(LastError());
      InitRecord(static_cast<FileRecord*>(address), kind, *initial, name);
      // Read after write on the same byte is an atomic downgrade: nobody slips in between.
      if (!HolderLock(fd, F_RDLCK, /*wait=*/false) || Flock(fd, LOCK_SH) != 0) {
        munmap(address, size);
        return fail(LastError());
      }
      record_ = static_cast<FileRecord*>(address);
      mapped_size_ = size;
      return Joined::kCreated;
    }
    // Held by a program of the oldest builds, which know only the flock holds: joined below.
    if (!HolderLock(fd, F_RDLCK, /*wait=*/false)) return fail(LastError());
  } else {
    // Some holder exists; the wait outlasts a creator initialising the record or a closer removing it.
    if (!HolderLock(fd, F_RDLCK, /*wait=*/true) || fstat(fd, &st) != 0) return fail(LastError());
    if (st.st_nlink == 0) return again();
    if (st.st_size == 0) {
      // Made by a creator that has not locked it yet: no object for an open; a create tries again.
      if (!initial) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
      return again();
    }
  }
  if (Flock(fd, LOCK_SH) != 0) return fail(LastError());
  if (static_cast<std::size_t>(st.st_size) != size) return fail(std::make_error_code(std::errc::file_exists));
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return fail(LastError());
  if (!Matches(static_cast<FileRecord*>(address), kind, name)) {
    munmap(address, size);
    return fail(std::make_error_code(std::errc::file_exists));
  }
  record_ = static_cast<FileRecord*>(address);
  mapped_size_ = size;
  return Joined::kExisting;
}

FileObject::~FileObject() {
  munmap(record_, mapped_size_);
  // The last holder turns its read lock into the write lock and removes the file; one that opens
  // the file meanwhile waits for the lock, then finds it removed and starts afresh.
  if (HolderLock(fd_, F_WRLCK, /*wait=*/false) && Flock(fd_, LOCK_EX | LOCK_NB) == 0) unlink(path_.c_str());
  close(fd_);
}

bool FileObject::Lock() {
  int rc = pthread_mutex_lock(&record_->mutex);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&record_->mutex);
    // The owner died inside an update, perhaps between changing the count and waking sleepers.
    Wake(PrepareWake(INT_MAX));
    return true;
  }
  return rc == 0;
}

void FileObject::Unlock() { pthread_mutex_unlock(&record_->mutex); }

int FileObject::PrepareWake(int count) {
  if (record_->waiters == 0 || count <= 0) return 0;
  std::atomic_ref<std::uint32_t>(record_->wake_sequence).fetch_add(1);
  return count;
}

void FileObject::Wake(int count) {
  if (count <= 0) return;
  syscall(SYS_futex, &record_->wake_sequence, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

WaitResult FileObject::Wait(std::uint32_t timeout_ms) {
  if (foreign_ || !Lock()) return WaitResult::kFailed;
  timespec deadline{};
  bool deadline_set = false;
  bool timed_out = false;
  for (;;) {
    if (record_->count > 0) {
      if (record_->consume_on_wait) --record_->count;
      Unlock();
      return WaitResult::kSignaled;
    }
    if (timeout_ms == 0 || timed_out) {
      Unlock();
      return WaitResult::kTimedOut;
    }
    if (timeout_ms != kInfinite && !deadline_set) {
      deadline = MonotonicDeadline(timeout_ms);
      deadline_set = true;
    }
    const std::uint32_t seen = std::atomic_ref<std::uint32_t>(record_->wake_sequence).load();
    ++record_->waiters;
    Unlock();
    long rc = syscall(SYS_futex, &record_->wake_sequence, FUTEX_WAIT_BITSET, seen, deadline_set ? &deadline : nullptr,
                      nullptr, FUTEX_BITSET_MATCH_ANY);
    timed_out = rc != 0 && errno == ETIMEDOUT;
    if (!Lock()) return WaitResult::kFailed;
    --record_->waiters;
  }
}

bool FileObject::Set() {
  if (foreign_) {
    std::int64_t count = __atomic_load_n(&record_->count, __ATOMIC_SEQ_CST);
    if (count < record_->maximum) __atomic_store_n(&record_->count, record_->maximum, __ATOMIC_SEQ_CST);
    if (count < record_->maximum && __atomic_load_n(&record_->waiters, __ATOMIC_SEQ_CST) > 0) {
      __atomic_fetch_add(&record_->wake_sequence, 1, __ATOMIC_SEQ_CST);
      Wake(record_->consume_on_wait ? 1 : INT_MAX);
    }
    return true;
  }
  if (!Lock()) return false;
  int wake = 0;
  if (record_->count < record_->maximum) {
    record_->count = record_->maximum;
    wake = PrepareWake(record_->consume_on_wait ? ClampToInt(record_->count) : INT_MAX);
  }
  Unlock();
  Wake(wake);
  return true;
}

bool FileObject::Reset() {
  if (foreign_ || !Lock()) return false;
  record_->count = 0;
  Unlock();
  return true;
}

bool FileObject::Add(std::int64_t n, std::int64_t* previous) {
  if (foreign_ || n <= 0 || !Lock()) return false;
  if (record_->count > record_->maximum - n) {
    Unlock();
    return false;
  }
  if (previous) *previous = record_->count;
  record_->count += n;
  int wake = PrepareWake(record_->consume_on_wait ? ClampToInt(n) : INT_MAX);
  Unlock();
  Wake(wake);
  return true;
}

}  // namespace platform
