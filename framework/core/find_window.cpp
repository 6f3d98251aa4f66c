#include "framework/core/find_window.h"

#include <list>
#include <mutex>
#include <optional>

#include "framework/core/window_directory.h"
#include "framework/core/window_registry.h"
#include "platform/machine_root.h"
#include "platform/object_table.h"

namespace framework {
namespace {

// FindWindow's memory of windows found in other processes. A full lookup reads every entry of the
// window directory and checks each process's lock, and the socket layer looks up the same window
// for every request. A remembered window is given again while its process lives and has changed
// none of its windows since the lookup, which the session's object table tells without a system
// call (the process's note, window_directory.h): the window is then still there under that title.
// Windows of processes of earlier builds, which leave no note, are looked up afresh every time.
class RememberedWindows {
 public:
  static RememberedWindows& Instance() {
    static auto* windows = new RememberedWindows();
    return *windows;
  }

  HWND Recall(const std::string& root, const std::string& title) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->root != root || !EqualsIgnoringCase(it->title, title)) continue;
      if (Unchanged(*it)) return it->hwnd;
      entries_.erase(it);
      return 0;
    }
    return 0;
  }

  // Whether `hwnd` is a remembered window that is still there.
  bool Confirms(const std::string& root, HWND hwnd) {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
      if (entry.root == root && entry.hwnd == hwnd && Unchanged(entry)) return true;
    return false;
  }

  // Remembers `hwnd` when it is still there under `title`, its process alive; whether it is.
  bool Remember(const std::string& root, const std::string& title, const WindowDirectory& directory, HWND hwnd) {
    std::error_code no_table;
    platform::ObjectTable* table = platform::ObjectTable::ForSession(no_table);
    const std::optional<std::uint32_t> ticket = directory.ReadNote(HandleProcess(hwnd));
    if (!table || !ticket) return false;
    // Read before the entry is looked at again: a change after that look advances the counter.
    const std::uint32_t publications = table->Publications(*ticket);
    const std::optional<std::string> now = directory.Title(hwnd);
    if (!now || !EqualsIgnoringCase(*now, title) || !table->Alive(*ticket)) return false;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.root == root && EqualsIgnoringCase(entry.title, title); });
    if (entries_.size() >= kCapacity) entries_.pop_back();
    entries_.push_front({root, title, hwnd, table, *ticket, publications});
    return true;
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  struct Entry {
    std::string root;
    std::string title;
    HWND hwnd;
    platform::ObjectTable* table;
    std::uint32_t ticket;
    std::uint32_t publications;
  };
  static bool Unchanged(const Entry& entry) {
    return entry.table->Publications(entry.ticket) == entry.publications && entry.table->Alive(entry.ticket);
  }

  std::mutex mutex_;
  std::list<Entry> entries_;
};

}  // namespace

HWND FindWindow(const std::string& title) {
  if (title.empty()) return 0;
  if (HWND local = WindowRegistry::Instance().FindTopLevel(title)) return local;
  const std::string root = platform::RunDirectorySetting();
  if (HWND remembered = RememberedWindows::Instance().Recall(root, title)) return remembered;
  WindowDirectory directory;
  // An advertised window is checked like a remembered one: a hint that does not hold costs the look.
  if (HWND hinted = directory.Hinted(title);
      hinted != 0 && HandleProcess(hinted) != CurrentProcessId() &&
      RememberedWindows::Instance().Remember(root, title, directory, hinted))
    return hinted;
  HWND found = directory.FindOtherProcessWindow(title);
  if (found != 0) RememberedWindows::Instance().Remember(root, title, directory, found);
  return found;
}

bool IsWindow(HWND hwnd) {
  if (hwnd == 0) return false;
  if (IsLocalHandle(hwnd)) return WindowRegistry::Instance().Find(hwnd) != nullptr;
  return RememberedWindows::Instance().Confirms(platform::RunDirectorySetting(), hwnd) || WindowDirectory().IsListed(hwnd);
}

bool OpensObjectsFromTable(HWND hwnd) {
  if (hwnd == 0 || IsLocalHandle(hwnd)) return true;
  return RememberedWindows::Instance().Confirms(platform::RunDirectorySetting(), hwnd) ||
         WindowDirectory().ReadNote(HandleProcess(hwnd)).has_value();
}

}  // namespace framework
