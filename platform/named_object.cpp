/*
 * Backs each handle with one of three stores and routes every operation to it: a heap ObjectSignal
 * for an empty name, a slot of the session's ObjectTable held through hold_, or a FileObject.
 * Create checks the initial state, then picks by name and store; Open tries the table before any
 * file object. Operations try file_ first, then signal_. Close releases the table hold and serves
 * both the destructor and move assignment.
 */
#include "platform/named_object.h"

#include <utility>

#include "platform/file_object.h"
#include "platform/machine_root.h"

namespace platform {
namespace {

// Exceptions from NamedObjectDirectory become io_error with an empty path, so callers test the
// error instead of catching.
std::filesystem::path ObjectFolder(ObjectTable* table, std::error_code& error) {
  if (table) return table->folder();
  try {
    return NamedObjectDirectory();
  } catch (const std::exception&) {
    error = std::make_error_code(std::errc::io_error);
    return {};
  }
}

}  // namespace

NamedObject::NamedObject() = default;

NamedObject::NamedObject(NamedObject&& other) noexcept { *this = std::move(other); }

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
  if (this != &other) {
    // Releases any hold this handle already had, so assigning over an open handle frees its slot.
    Close();
    signal_ = std::exchange(other.signal_, nullptr);
    local_ = std::move(other.local_);
    table_ = std::exchange(other.table_, nullptr);
    // The copy of hold_ left in other does no harm: other.table_ is now null, and Close releases
    // only through table_.
    hold_ = other.hold_;
    file_ = std::move(other.file_);
    already_existed_ = std::exchange(other.already_existed_, false);
    error_ = std::exchange(other.error_, {});
  }
  return *this;
}

NamedObject::~NamedObject() { Close(); }

NamedObject NamedObject::Create(Kind kind, std::string_view name, const State& initial, ObjectStore store) {
  NamedObject object;
  // Checked before anything else, so a bad state fails even for an existing name; count 2 with
  // maximum 1 gives invalid_argument.
  if (initial.count < 0 || initial.maximum <= 0 || initial.count > initial.maximum) {
    object.error_ = std::make_error_code(std::errc::invalid_argument);
  } else if (name.empty()) {
    object.local_ = std::make_unique<ObjectSignal>();
    object.local_->Init(initial.count, initial.maximum, initial.consume_on_wait);
    // signal_ points into the heap object that local_ owns, so moving local_ keeps that pointer
    // valid.
    object.signal_ = object.local_.get();
  } else if (store == ObjectStore::kFile) {
    const FileObject::Initial file_initial{initial.count, initial.maximum, initial.consume_on_wait};
    const auto folder = ObjectFolder(nullptr, object.error_);
    if (!object.error_)
      object.file_ = FileObject::Attach(folder, static_cast<std::uint32_t>(kind), name, &file_initial, object.error_);
    if (object.file_) object.already_existed_ = object.file_->AlreadyExisted();
  } else if (ObjectTable* table = ObjectTable::ForSession(object.error_)) {
    const ObjectTable::Initial table_initial{initial.count, initial.maximum, initial.consume_on_wait};
    const auto outcome =
        table->Acquire(static_cast<std::uint32_t>(kind), name, &table_initial, object.hold_, object.error_);
    if (outcome == ObjectTable::Outcome::kCreated || outcome == ObjectTable::Outcome::kJoined) {
      object.table_ = table;
      object.signal_ = &table->Signal(object.hold_);
      object.already_existed_ = outcome == ObjectTable::Outcome::kJoined;
    }
  }
  return object;
}

NamedObject NamedObject::Open(Kind kind, std::string_view name) {
  NamedObject object;
  if (name.empty()) {
    object.error_ = std::make_error_code(std::errc::no_such_file_or_directory);
    return object;
  }
  ObjectTable* table = ObjectTable::ForSession(object.error_);
  if (table) {
    const auto outcome = table->Acquire(static_cast<std::uint32_t>(kind), name, nullptr, object.hold_, object.error_);
    if (outcome == ObjectTable::Outcome::kJoined) {
      object.table_ = table;
      object.signal_ = &table->Signal(object.hold_);
      object.already_existed_ = true;
      return object;
    }
    // kFailed keeps Acquire's error; kMissing goes on to look for a file object.
    if (outcome == ObjectTable::Outcome::kFailed) return object;
  }
  // Not in the table: a file object of an earlier build, if there is one.
  std::error_code file_error;
  const auto folder = ObjectFolder(table, file_error);
  if (!file_error) object.file_ = FileObject::Attach(folder, static_cast<std::uint32_t>(kind), name, nullptr, file_error);
  if (object.file_) {
    // Drops any error from opening the session table, so a file object found without a table still
    // gives a valid handle.
    object.error_.clear();
    object.already_existed_ = true;
  } else if (table) {
    object.error_ = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return object;
}

WaitResult NamedObject::Wait(std::uint32_t timeout_ms) {
  if (file_) return file_->Wait(timeout_ms);
  // A non-null table_ makes ObjectSignal use shared futex operations; a local object uses
  // process-private ones.
  return signal_ ? signal_->Wait(timeout_ms, table_ != nullptr) : WaitResult::kFailed;
}

bool NamedObject::Set() {
  if (file_) return file_->Set();
  if (!signal_) return false;
  signal_->Set(table_ != nullptr);
  return true;
}

bool NamedObject::Reset() {
  if (file_) return file_->Reset();
  if (!signal_) return false;
  signal_->Reset();
  return true;
}

bool NamedObject::Add(std::int64_t n, std::int64_t* previous) {
  if (file_) return file_->Add(n, previous);
  return signal_ && signal_->Add(n, previous, table_ != nullptr);
}

void NamedObject::Close() {
  // Only a set table_ triggers Release, so a second Close, or one after a move, releases nothing.
  if (table_) table_->Release(hold_);
  table_ = nullptr;
  signal_ = nullptr;
  local_.reset();
  file_.reset();
  already_existed_ = false;
}

}  // namespace platform
