#pragma once
// The kernel object behind events and semaphores: a count with a maximum and a wait policy,
// shared by every handle that has the object open, in this process or in others.
//
// State: `count` (0..`maximum`). A wait succeeds when the count is positive and, for objects that
// consume on wait (semaphores, automatic-reset events), takes one from it. An event is an object
// whose maximum is 1: set = count 1, reset = count 0. The state and the waits are those of
// object_signal.h: atomic operations and a futex, no lock.
//
// Named objects live in the session's object table (object_table.h), mapped once per process.
// Lifetime, as for kernel objects: a named object exists while some handle has it open; a holder
// that dies, even by SIGKILL, no longer holds it, so the next create starts afresh and an open
// fails. Unnamed objects (empty name) keep the same state in ordinary memory.
//
// Upgrades: earlier builds kept each named object in a file of its own (file_object.h). An open
// that finds no such name in the table opens such a file object, so a program still running an
// earlier build's layer keeps being answered (another user's file is opened for Set only). A create makes its object in the table, or with
// ObjectStore::kFile a file object, for a peer known to look only there (a control program of an
// earlier build). A create does not look for file objects.
//
// Threads: Wait, Set, Reset and Add may be called on the same handle from any number of threads at
// once. Moving, closing and destroying a handle must not overlap other calls on that handle.
// A child made by fork without exec shares its parent's holds.
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/object_signal.h"
#include "platform/object_table.h"

namespace platform {

class FileObject;

// Where a create makes a named object.
enum class ObjectStore { kTable, kFile };

class NamedObject {
 public:
  // Events and semaphores live in separate name spaces.
  enum class Kind : std::uint32_t { kEvent = 1, kSemaphore = 2 };

  struct State {
    std::int64_t count = 0;
    std::int64_t maximum = 1;
    bool consume_on_wait = true;
  };

  NamedObject();  // no object: every operation fails
  NamedObject(NamedObject&& other) noexcept;
  NamedObject& operator=(NamedObject&& other) noexcept;
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;
  ~NamedObject();

  // Opens the object of `kind` called `name`, or creates it in `initial` state when no process
  // has it open (AlreadyExisted() tells which). An empty name makes a process-local object.
  // `initial` must hold 0 <= count <= maximum and 0 < maximum, even when the object exists.
  // On failure the handle is invalid and Error() says why.
  static NamedObject Create(Kind kind, std::string_view name, const State& initial,
                            ObjectStore store = ObjectStore::kTable);
  // Opens the object only if some handle has it open; otherwise the handle is invalid with
  // Error() == std::errc::no_such_file_or_directory.
  static NamedObject Open(Kind kind, std::string_view name);

  bool IsValid() const { return signal_ != nullptr || file_ != nullptr; }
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

 private:
  ObjectSignal* signal_ = nullptr;  // the state: in the table, or in local_ for an unnamed object
  std::unique_ptr<ObjectSignal> local_;
  ObjectTable* table_ = nullptr;
  ObjectTable::Hold hold_;
  std::unique_ptr<FileObject> file_;
  bool already_existed_ = false;
  std::error_code error_;
};

}  // namespace platform
