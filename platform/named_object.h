#pragma once
// The kernel object behind events and semaphores: a count with a maximum and a wait policy,
// shared by every handle that has the object open, in this process or in others.
//
// State: `count` (0..`maximum`). A wait succeeds when the count is positive and, for objects that
// consume on wait (semaphores, automatic-reset events), takes one from it. An event is an object
// whose maximum is 1: set = count 1, reset = count 0.
//
// Named objects: the record is a small file under RunDirectory()/objects/, named after the kind and
// the escaped name, mapped shared by every handle. It holds a process-shared robust mutex, the
// state and a futex word on which waiters sleep (a pthread condition variable is not used: a
// process killed while waiting on one can leave it unusable for the others).
// Process-local objects (empty name) keep the same record in ordinary memory.
//
// Lifetime, as for kernel objects: a named object exists while some handle has it open. Every
// handle holds a read lock (an open-file-description lock) on the object file; whoever gets the
// write lock is the only holder, so "no other holder" is decided per file, without a lock around
// the folder and without races between processes. Each handle keeps a shared flock as well, the
// mark of a holder in earlier builds, so that both see each other's holds. A creator that finds
// no other holder (a stale file left by a crashed holder included) initialises the record afresh;
// the last close removes the file. Files are owner-only (0600).
//
// Robustness: a holder that dies, even by SIGKILL, releases its lock with its descriptors. A
// holder that dies while holding the record's mutex is detected by the next locker (EOWNERDEAD),
// which marks the mutex consistent and wakes every waiter to re-examine the state. A process
// killed while it sleeps in a wait leaves nothing behind but a stale waiter count, which only
// costs later signals a futex wake.
//
// Threads: Wait, Set, Reset and Add may be called on the same handle from any number of threads at
// once. Moving, closing and destroying a handle must not overlap other calls on that handle.
// Descriptors are close-on-exec; a child made by fork without exec shares its parent's holds.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

struct ObjectRecord;  // the shared record, laid out in named_object.cpp

enum class WaitResult { kSignaled, kTimedOut, kFailed };

// Time-out value that waits without limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class NamedObject {
 public:
  // Events and semaphores live in separate name spaces.
  enum class Kind : std::uint32_t { kEvent = 1, kSemaphore = 2 };

  struct State {
    std::int64_t count = 0;
    std::int64_t maximum = 1;
    bool consume_on_wait = true;
  };

  NamedObject() = default;  // no object: every operation fails
  NamedObject(NamedObject&& other) noexcept;
  NamedObject& operator=(NamedObject&& other) noexcept;
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;
  ~NamedObject();

  // Opens the object of `kind` called `name`, or creates it in `initial` state when no process
  // has it open (AlreadyExisted() tells which). An empty name makes a process-local object.
  // `initial` must hold 0 <= count <= maximum and 0 < maximum, even when the object exists.
  // On failure the handle is invalid and Error() says why.
  static NamedObject Create(Kind kind, std::string_view name, const State& initial);
  // Opens the object only if some handle has it open; otherwise the handle is invalid with
  // Error() == std::errc::no_such_file_or_directory.
  static NamedObject Open(Kind kind, std::string_view name);

  bool IsValid() const { return record_ != nullptr; }
  bool AlreadyExisted() const { return already_existed_; }
  std::error_code Error() const { return error_; }

  // Waits up to `timeout_ms` (kInfinite: no limit; 0: only looks) for a positive count.
  WaitResult Wait(std::uint32_t timeout_ms);
  // Raises the count to the maximum and wakes the waiters that can now succeed.
  bool Set();
  // Drops the count to 0.
  bool Reset();
  // Adds `n` (> 0) to the count; fails, changing nothing, when the result would pass the maximum.
  // `previous` receives the count before the addition.
  bool Add(std::int64_t n, std::int64_t* previous);

  void Close();

  // Test hook: takes the record's mutex and never gives it back, so that a test can kill the
  // process while it holds the lock.
  void LockAndAbandonForTest();

 private:
  void CreateLocal(Kind kind, const State& initial);
  void Attach(Kind kind, std::string_view name, const State* create);
  // `remembered`: may use the remembered run directory (false: resolves and makes it afresh).
  void Attach(Kind kind, std::string_view name, const State* create, bool remembered);
  enum class Joined { kCreated, kExisting, kAgain, kFailed };
  // Takes the holder's lock on the opened file `fd` and maps the record (kCreated, kExisting);
  // kAgain closed `fd` for another pass; kFailed set Error() and leaves `fd` to the caller.
  Joined Join(int fd, const std::filesystem::path& path, Kind kind, std::string_view name, const State* create);
  bool Lock();
  void Unlock();
  // Called with the lock held: makes sleepers re-check the state; returns how many to wake.
  int PrepareWake(int count);
  void Wake(int count);

  ObjectRecord* record_ = nullptr;
  std::size_t mapped_size_ = 0;
  int fd_ = -1;  // -1: process-local record
  std::filesystem::path path_;
  bool already_existed_ = false;
  std::error_code error_;
};

}  // namespace platform
