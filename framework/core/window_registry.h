#pragma once
// The process's windows by handle. A handle holds the owning process id in its high 32 bits and a
// number unique within the process in the low ones (message.h).
//
// Thread-safe. A record's `object` and `destroying` are read and changed only on the owner
// thread; its title only under the registry's lock (Title/SetTitle).
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "framework/core/message.h"

namespace framework {

class ThreadQueue;
class Window;

struct WindowRecord {
  HWND hwnd = 0;
  HWND parent = 0;
  std::shared_ptr<ThreadQueue> owner;
  Window* object = nullptr;  // null once the window is gone
  bool destroying = false;
};

// This process's id (kept, as getpid() is a system call on every use).
pid_t CurrentProcessId();
pid_t HandleProcess(HWND hwnd);
bool IsLocalHandle(HWND hwnd);

class WindowRegistry {
 public:
  static WindowRegistry& Instance();

  // A new record owned by the calling thread.
  std::shared_ptr<WindowRecord> Add(Window* object, HWND parent, const std::string& title);
  // The record of a live local window, or null.
  std::shared_ptr<WindowRecord> Find(HWND hwnd) const;
  void Remove(HWND hwnd);
  std::vector<HWND> Children(HWND parent) const;
  std::vector<std::shared_ptr<WindowRecord>> OwnedBy(const ThreadQueue* owner) const;
  // The first top-level window whose title equals `title` (ASCII case-insensitive), or 0.
  HWND FindTopLevel(const std::string& title) const;
  std::string Title(HWND hwnd) const;
  void SetTitle(HWND hwnd, const std::string& title);

 private:
  struct Entry {
    std::shared_ptr<WindowRecord> record;
    std::string title;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_local_ = 0;
  std::unordered_map<HWND, Entry> windows_;
};

// ASCII case-insensitive equality, as Windows compares window titles and message names.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace framework
