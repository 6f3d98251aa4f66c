#pragma once
// Named events and semaphores as earlier builds kept them: one file per object in the folder of
// the session's named objects, named after the kind and the escaped name, mapped by every handle.
// A program still running such a build after an upgrade (a layer loaded before it) makes and opens
// its objects this way, so this build opens them too when its table has no such name
// (named_object.h), and makes one this way for a process known to look only here.
//
// The record: a process-shared robust mutex, the count, the maximum and a futex word on which
// waiters sleep. Lifetime: every handle holds a read lock (an open-file-description lock) and a
// shared flock on the file; whoever gets the write lock and the exclusive flock is the only
// holder, may initialise a fresh or stale record, and removes the file at its last close. A holder
// that dies releases its locks with its descriptors; one that dies holding the mutex is noticed by
// the next locker (EOWNERDEAD), which wakes every waiter to look again.
//
// A file of another user (the layer's, in the service's folder of a session, opened by the
// control program) is opened for Set only, which then takes no lock: it raises the count and
// wakes sleepers with atomic operations, so that nothing in a record another user can write (its
// mutex, the links a locker threads through it) ever makes this process wait or write elsewhere.
// A sleeper that was just going to sleep may then miss that wake; an earlier layer waits in
// slices of a second and finds the count raised at the next.
//
// Threads: Wait, Set, Reset and Add may be called from any number of threads at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/object_signal.h"

namespace platform {

struct FileRecord;  // the mapped record, laid out in file_object.cpp

class FileObject {
 public:
  struct Initial {
    std::int64_t count = 0;
    std::int64_t maximum = 1;
    bool consume_on_wait = true;
  };

  // Opens the object in `folder`, or creates it from `*initial` when nobody holds it (`initial`
  // null: opens only). Null with `error` set when it cannot; std::errc::no_such_file_or_directory
  // when an open finds no holder.
  static std::unique_ptr<FileObject> Attach(const std::filesystem::path& folder, std::uint32_t kind,
                                            std::string_view name, const Initial* initial, std::error_code& error);
  ~FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  bool AlreadyExisted() const { return already_existed_; }
  WaitResult Wait(std::uint32_t timeout_ms);
  bool Set();
  bool Reset();
  bool Add(std::int64_t n, std::int64_t* previous);

 private:
  FileObject() = default;
  enum class Joined { kCreated, kExisting, kAgain, kFailed };
  Joined Join(int fd, const std::filesystem::path& path, std::uint32_t kind, std::string_view name,
              const Initial* initial, std::error_code& error);
  bool Lock();
  void Unlock();
  int PrepareWake(int count);
  void Wake(int count);

  FileRecord* record_ = nullptr;
  std::size_t mapped_size_ = 0;
  int fd_ = -1;
  std::filesystem::path path_;
  bool already_existed_ = false;
  bool foreign_ = false;  // another user's file: Set only, without the record's lock
};

}  // namespace platform
