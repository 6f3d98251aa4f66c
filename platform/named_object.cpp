#include "platform/named_object.h"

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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/machine_root.h"

namespace platform {

// The mapped record; the object's name follows it in the file (`name_size` bytes).
struct ObjectRecord {
  std::uint32_t magic;
  std::uint32_t layout;  // sizeof(ObjectRecord): refuses a record of an incompatible build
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

// File name of an object: "<kind>-<name>" with every byte outside [A-Za-z0-9._-] written as %XX,
// so that different names never share a file and no name reaches outside the folder. Names that
// escape too long become "<kind>-#<64-bit hash>"; '#' never appears in an escaped name, and the
// record keeps the full name, so a hash collision is refused instead of joining another object.
std::string FileName(NamedObject::Kind kind, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string prefix = kind == NamedObject::Kind::kEvent ? "event-" : "semaphore-";
  std::string file = prefix;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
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

// Every holder of a named object holds a read lock on the first byte of its file; a write lock on
// it means "no other holder": the one who gets it may initialise a fresh or stale record, or
// remove the file. The locks belong to the open file description (OFD locks): they conflict
// between two handles of one process too, are shared with a child made by fork, go with the
// descriptor when a holder dies, and turn from read to write and back atomically, which is what
// lets create, open and close decide "alone" without a lock around the whole folder.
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

// Programs of an earlier build (a layer loaded before an upgrade, say) mark their holds with a
// shared flock on the file and decide "no other holder" by the exclusive one alone. Every holder
// keeps a shared flock as well, and "alone" also needs the exclusive flock, so that the builds
// see each other's holds and neither removes nor re-initialises an object the other holds.
int Flock(int fd, int operation) {
  int rc;
  do rc = flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// The folder of the current session's named objects, whether it is known to exist and whether its
// group shares it, remembered per RunDirectorySetting(): resolving and creating it for every
// create and open cost several system calls. Forget() makes the next call resolve it afresh.
class ObjectPlace {
 public:
  struct Folder {
    std::filesystem::path path;
    bool made = false;
    // The folder's group may write it (the service's folder of a session, 2770): the files made
    // there are the group's too, so that the control program of the session opens the events of
    // the user's programs.
    bool group_shared = false;
  };
  static ObjectPlace& Instance() {
    static auto* place = new ObjectPlace();
    return *place;
  }
  // Throws when the folder cannot be resolved.
  Folder Get() {
    std::string setting = RunDirectorySetting();
    std::lock_guard lock(mutex_);
    if (!folder_ || setting != setting_) {
      folder_ = Folder{NamedObjectDirectory()};
      setting_ = std::move(setting);
    }
    return *folder_;
  }
  void FolderMade(bool group_shared) {
    std::lock_guard lock(mutex_);
    if (!folder_) return;
    folder_->made = true;
    folder_->group_shared = group_shared;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    folder_.reset();
  }

 private:
  std::mutex mutex_;
  std::string setting_;
  std::optional<Folder> folder_;
};

void InitRecord(ObjectRecord* record, NamedObject::Kind kind, const NamedObject::State& state,
                std::string_view name, bool shared) {
  new (record) ObjectRecord{};
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&record->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  record->layout = sizeof(ObjectRecord);
  record->kind = static_cast<std::uint32_t>(kind);
  record->name_size = static_cast<std::uint32_t>(name.size());
  record->count = state.count;
  record->maximum = state.maximum;
  record->consume_on_wait = state.consume_on_wait;
  name.copy(reinterpret_cast<char*>(record + 1), name.size());
  record->magic = kMagic;
}

bool Matches(const ObjectRecord* record, NamedObject::Kind kind, std::string_view name) {
  return record->magic == kMagic && record->layout == sizeof(ObjectRecord) &&
         record->kind == static_cast<std::uint32_t>(kind) && record->name_size == name.size() &&
         std::memcmp(reinterpret_cast<const char*>(record + 1), name.data(), name.size()) == 0;
}

int ClampToInt(std::int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

NamedObject::NamedObject(NamedObject&& other) noexcept { *this = std::move(other); }

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
  if (this != &other) {
    Close();
    record_ = std::exchange(other.record_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    already_existed_ = std::exchange(other.already_existed_, false);
    error_ = std::exchange(other.error_, {});
  }
  return *this;
}

NamedObject::~NamedObject() { Close(); }

NamedObject NamedObject::Create(Kind kind, std::string_view name, const State& initial) {
  NamedObject object;
  if (initial.count < 0 || initial.maximum <= 0 || initial.count > initial.maximum)
    object.error_ = std::make_error_code(std::errc::invalid_argument);
  else if (name.empty())
    object.CreateLocal(kind, initial);
  else
    object.Attach(kind, name, &initial);
  return object;
}

NamedObject NamedObject::Open(Kind kind, std::string_view name) {
  NamedObject object;
  if (name.empty())
    object.error_ = std::make_error_code(std::errc::no_such_file_or_directory);
  else
    object.Attach(kind, name, nullptr);
  return object;
}

void NamedObject::CreateLocal(Kind kind, const State& initial) {
  auto* record = static_cast<ObjectRecord*>(::operator new(sizeof(ObjectRecord)));
  InitRecord(record, kind, initial, {}, false);
  record_ = record;
}

void NamedObject::Attach(Kind kind, std::string_view name, const State* create) {
  Attach(kind, name, create, /*remembered=*/true);
  // With O_CREAT, "no such file" means a folder removed since it was remembered: make it again.
  if (create && !IsValid() && error_ == std::errc::no_such_file_or_directory) {
    error_.clear();
    Attach(kind, name, create, /*remembered=*/false);
  }
}

void NamedObject::Attach(Kind kind, std::string_view name, const State* create, bool remembered) {
  ObjectPlace::Folder folder;
  try {
    if (!remembered) ObjectPlace::Instance().Forget();
    folder = ObjectPlace::Instance().Get();
  } catch (const std::exception&) {
    error_ = std::make_error_code(std::errc::io_error);
    return;
  }
  std::filesystem::path path = folder.path / FileName(kind, name);
  if (create && !folder.made) {
    struct stat st {};
    if ((mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST) || stat(folder.path.c_str(), &st) != 0) {
      error_ = LastError();
      return;
    }
    folder.group_shared = (st.st_mode & S_IWGRP) != 0;
    ObjectPlace::Instance().FolderMade(folder.group_shared);
  }
  // A pass ends without an answer when the file it opened was removed by its last holder, or was
  // still being made by a creator that has not locked it yet; the next pass opens afresh.
  for (int pass = 0; pass < kMaxAttachPasses; ++pass) {
    if (pass > 0) sched_yield();
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
      error_ = LastError();
      return;
    }
    // Whatever the creator's umask (a no-op on a file of someone else's, whose mode is theirs).
    if (create && folder.group_shared) fchmod(fd, 0660);
    const Joined joined = Join(fd, path, kind, name, create);
    if (joined == Joined::kAgain) continue;
    if (joined == Joined::kFailed) {
      close(fd);
      return;
    }
    fd_ = fd;
    path_ = std::move(path);
    already_existed_ = joined == Joined::kExisting;
    return;
  }
  error_ = std::make_error_code(std::errc::resource_unavailable_try_again);
}

NamedObject::Joined NamedObject::Join(int fd, const std::filesystem::path& path, Kind kind,
                                      std::string_view name, const State* create) {
  const std::size_t size = sizeof(ObjectRecord) + name.size();
  struct stat st {};
  auto again = [fd] {
    close(fd);
    return Joined::kAgain;
  };
  auto fail = [this](std::error_code error) {
    error_ = error;
    return Joined::kFailed;
  };
  const bool alone = HolderLock(fd, F_WRLCK, /*wait=*/false);
  if (!alone && errno != EAGAIN && errno != EACCES) return fail(LastError());
  if (alone) {
    if (fstat(fd, &st) != 0) return fail(LastError());
    if (st.st_nlink == 0) return again();  // its last holder removed it meanwhile
    const int earlier = Flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (earlier != 0 && earlier != EWOULDBLOCK) return fail(LastError());
    if (earlier == 0) {
      // Nobody holds the object: the file is new, or left behind by holders that died.
      if (!create) {
        unlink(path.c_str());
        return fail(std::make_error_code(std::errc::no_such_file_or_directory));
      }
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(LastError());
      void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (address == MAP_FAILED) return fail(LastError());
      InitRecord(static_cast<ObjectRecord*>(address), kind, *create, name, true);
      // Read after write on the same byte is an atomic downgrade: nobody slips in between.
      if (!HolderLock(fd, F_RDLCK, /*wait=*/false) || Flock(fd, LOCK_SH) != 0) {
        munmap(address, size);
        return fail(LastError());
      }
      record_ = static_cast<ObjectRecord*>(address);
      mapped_size_ = size;
      return Joined::kCreated;
    }
    // Held by a program of an earlier build, which knows only the flock holds: joined below.
    if (!HolderLock(fd, F_RDLCK, /*wait=*/false)) return fail(LastError());
  } else {
    // Some holder exists; the wait outlasts a creator initialising the record or a closer removing it.
    if (!HolderLock(fd, F_RDLCK, /*wait=*/true) || fstat(fd, &st) != 0) return fail(LastError());
    if (st.st_nlink == 0) return again();
    if (st.st_size == 0) {
      // Made by a creator that has not locked it yet: no object for an open; a create tries again.
      if (!create) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
      return again();
    }
  }
  if (Flock(fd, LOCK_SH) != 0) return fail(LastError());
  if (static_cast<std::size_t>(st.st_size) != size) return fail(std::make_error_code(std::errc::file_exists));
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return fail(LastError());
  if (!Matches(static_cast<ObjectRecord*>(address), kind, name)) {
    munmap(address, size);
    return fail(std::make_error_code(std::errc::file_exists));
  }
  record_ = static_cast<ObjectRecord*>(address);
  mapped_size_ = size;
  return Joined::kExisting;
}

void NamedObject::Close() {
  if (!record_) return;
  if (fd_ < 0) {
    pthread_mutex_destroy(&record_->mutex);
    ::operator delete(record_);
  } else {
    munmap(record_, mapped_size_);
    // The last holder turns its read lock into the write lock and removes the file; one that
    // opens the file meanwhile waits for the lock, then finds it removed and starts afresh.
    if (HolderLock(fd_, F_WRLCK, /*wait=*/false) && Flock(fd_, LOCK_EX | LOCK_NB) == 0) unlink(path_.c_str());
    close(fd_);
  }
  record_ = nullptr;
  mapped_size_ = 0;
  fd_ = -1;
  path_.clear();
  already_existed_ = false;
}

bool NamedObject::Lock() {
  int rc = pthread_mutex_lock(&record_->mutex);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&record_->mutex);
    // The owner died inside an update, perhaps between changing the count and waking sleepers.
    Wake(PrepareWake(INT_MAX));
    return true;
  }
  return rc == 0;
}

void NamedObject::Unlock() { pthread_mutex_unlock(&record_->mutex); }

int NamedObject::PrepareWake(int count) {
  if (record_->waiters == 0 || count <= 0) return 0;
  std::atomic_ref<std::uint32_t>(record_->wake_sequence).fetch_add(1);
  return count;
}

void NamedObject::Wake(int count) {
  if (count <= 0) return;
  int op = fd_ >= 0 ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE;
  syscall(SYS_futex, &record_->wake_sequence, op, count, nullptr, nullptr, 0);
}

WaitResult NamedObject::Wait(std::uint32_t timeout_ms) {
  if (!record_ || !Lock()) return WaitResult::kFailed;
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
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += timeout_ms / 1000;
      deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
      if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
      }
      deadline_set = true;
    }
    const std::uint32_t seen = std::atomic_ref<std::uint32_t>(record_->wake_sequence).load();
    ++record_->waiters;
    Unlock();
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so retries keep the limit.
    int op = fd_ >= 0 ? FUTEX_WAIT_BITSET : FUTEX_WAIT_BITSET_PRIVATE;
    long rc = syscall(SYS_futex, &record_->wake_sequence, op, seen,
                      deadline_set ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    timed_out = rc != 0 && errno == ETIMEDOUT;
    if (!Lock()) return WaitResult::kFailed;
    --record_->waiters;
  }
}

bool NamedObject::Set() {
  if (!record_ || !Lock()) return false;
  int wake = 0;
  if (record_->count < record_->maximum) {
    record_->count = record_->maximum;
    wake = PrepareWake(record_->consume_on_wait ? ClampToInt(record_->count) : INT_MAX);
  }
  Unlock();
  Wake(wake);
  return true;
}

bool NamedObject::Reset() {
  if (!record_ || !Lock()) return false;
  record_->count = 0;
  Unlock();
  return true;
}

bool NamedObject::Add(std::int64_t n, std::int64_t* previous) {
  if (!record_ || n <= 0 || !Lock()) return false;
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

void NamedObject::LockAndAbandonForTest() {
  if (record_) Lock();
}

}  // namespace platform
