/*
 * Keeps the process-wide table from handle to window record and title under one mutex. A handle
 * carries the creating process's id in its upper 32 bits and a per-process counter below, so
 * HandleProcess and IsLocalHandle read ownership straight from the number. Removals and title
 * changes call NoteUiChange after the lock is released.
 */
#include "framework/core/window_registry.h"

#include <algorithm>
#include <cctype>
#include <pthread.h>
#include <unistd.h>

#include "framework/core/thread_queue.h"
#include "framework/core/ui_changes.h"

namespace framework {

// getpid() is a system call on every use, and every send asks it; a forked child learns its own.
pid_t CurrentProcessId() {
  // The static is initialised once, thread-safely; the fork handler runs in the child and stores
  // the child's own id.
  static pid_t id = [] {
    pthread_atfork(nullptr, nullptr, [] { id = getpid(); });
    return getpid();
  }();
  return id;
}

// The upper 32 bits, e.g. 0x0000123400000005 belongs to process 0x1234.
pid_t HandleProcess(HWND hwnd) { return static_cast<pid_t>(hwnd >> 32); }

bool IsLocalHandle(HWND hwnd) { return hwnd != 0 && HandleProcess(hwnd) == CurrentProcessId(); }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // The four-iterator form also compares lengths, so "Ab" and "abc" differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

WindowRegistry& WindowRegistry::Instance() {
  // Never destroyed: windows of other threads may outlive static destruction at exit.
  static auto* registry = new WindowRegistry();
  return *registry;
}

std::shared_ptr<WindowRecord> WindowRegistry::Add(Window* object, HWND parent, const std::string& title) {
  auto record = std::make_shared<WindowRecord>();
  record->parent = parent;
  // Current creates the caller's queue if needed, making the calling thread the owner; done before
  // taking the registry's lock.
  record->owner = ThreadQueue::Current();
  record->object = object;
  std::lock_guard lock(mutex_);
  // The counter is advanced under the mutex, so two threads never get the same handle.
  record->hwnd = (static_cast<HWND>(CurrentProcessId()) << 32) | ++next_local_;
  windows_[record->hwnd] = Entry{record, title};
  return record;
}

std::shared_ptr<WindowRecord> WindowRegistry::Find(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.record;
}

void WindowRegistry::Remove(HWND hwnd) {
  {
    std::lock_guard lock(mutex_);
    windows_.erase(hwnd);
  }
  // Called after the mutex is released, so the wake hook never runs while the registry is locked.
  NoteUiChange();  // a gone owner takes its dialogs and tray icons off the screen
}

std::vector<HWND> WindowRegistry::Children(HWND parent) const {
  std::lock_guard lock(mutex_);
  std::vector<HWND> children;
  for (const auto& [hwnd, entry] : windows_)
    if (entry.record->parent == parent) children.push_back(hwnd);
  // Sorting gives ascending handle order whatever the table's iteration order.
  std::sort(children.begin(), children.end());
  return children;
}

std::vector<std::shared_ptr<WindowRecord>> WindowRegistry::OwnedBy(const ThreadQueue* owner) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<WindowRecord>> owned;
  for (const auto& [hwnd, entry] : windows_)
    if (entry.record->owner.get() == owner) owned.push_back(entry.record);
  return owned;
}

HWND WindowRegistry::FindTopLevel(const std::string& title) const {
  std::lock_guard lock(mutex_);
  HWND found = 0;
  for (const auto& [hwnd, entry] : windows_) {
    // Among equal titles the lowest handle wins, so the result does not depend on iteration order.
    if (entry.record->parent == 0 && EqualsIgnoringCase(entry.title, title) && (found == 0 || hwnd < found))
      found = hwnd;
  }
  return found;
}

std::string WindowRegistry::Title(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? std::string() : it->second.title;
}

void WindowRegistry::SetTitle(HWND hwnd, const std::string& title) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    // An unchanged title returns early and does not signal a redraw.
    if (it == windows_.end() || it->second.title == title) return;
    it->second.title = title;
  }
  NoteUiChange();  // captions and control texts are drawn from titles
}

}  // namespace framework
