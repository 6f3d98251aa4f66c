#include "framework/core/find_window.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <list>
#include <mutex>

#include "framework/core/window_directory.h"
#include "framework/core/window_registry.h"
#include "platform/machine_root.h"

namespace framework {
namespace {

// The window directory's identity and modification time: equal states mean no entry came, went or
// was renamed in between.
struct DirectoryState {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const DirectoryState& other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

bool ReadState(const std::string& directory, DirectoryState& state) {
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return false;
  state = {st.st_dev, st.st_ino, st.st_mtim};
  return true;
}

// A change within the file system's clock tick may leave the modification time as it was, so a
// state younger than this is not trusted.
bool Settled(const DirectoryState& state) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long age_ns = (static_cast<long long>(now.tv_sec) - state.modified.tv_sec) * 1000000000LL +
                           (now.tv_nsec - state.modified.tv_nsec);
  return age_ns > 100000000LL;
}

// FindWindow's memory of windows found in other processes. A full lookup reads every entry of the
// window directory and checks each process's lock, and the socket layer looks up the same window
// for every request. A remembered answer is given only while the directory is unchanged since the
// lookup began and the window's process still holds its lock (through a descriptor of its lock
// file kept open), so it is always the answer a full lookup would give.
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
      // A host program that loads us may have closed the descriptor and reused its number.
      struct stat held {};
      if (fstat(it->lock_fd, &held) != 0 || held.st_dev != it->lock_device || held.st_ino != it->lock_inode) {
        entries_.erase(it);
        return 0;
      }
      DirectoryState now;
      const bool alive = flock(it->lock_fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (alive && ReadState(it->directory, now) && now == it->state) return it->hwnd;
      Forget(it);
      return 0;
    }
    return 0;
  }

  void Remember(const std::string& root, const std::string& title, const WindowDirectory& directory,
                HWND hwnd, const DirectoryState& before) {
    if (!Settled(before)) return;
    DirectoryState after;
    if (!ReadState(directory.path().string(), after) || !(after == before)) return;
    const int lock_fd = open(directory.LockPath(HandleProcess(hwnd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_fd < 0) return;
    struct stat held {};
    if (fstat(lock_fd, &held) != 0) {
      close(lock_fd);
      return;
    }
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->root == root && EqualsIgnoringCase(it->title, title)) {
        Forget(it);
        break;
      }
    }
    if (entries_.size() >= kCapacity) Forget(std::prev(entries_.end()));
    entries_.push_front({root, title, directory.path().string(), hwnd, before, lock_fd, held.st_dev, held.st_ino});
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  struct Entry {
    std::string root;
    std::string title;
    std::string directory;
    HWND hwnd;
    DirectoryState state;
    int lock_fd;
    dev_t lock_device;
    ino_t lock_inode;
  };
  void Forget(std::list<Entry>::iterator it) {
    close(it->lock_fd);
    entries_.erase(it);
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
  DirectoryState before;
  const bool known = ReadState(directory.path().string(), before);
  HWND found = directory.FindOtherProcessWindow(title);
  if (found != 0 && known) RememberedWindows::Instance().Remember(root, title, directory, found, before);
  return found;
}

bool IsWindow(HWND hwnd) {
  if (hwnd == 0) return false;
  if (IsLocalHandle(hwnd)) return WindowRegistry::Instance().Find(hwnd) != nullptr;
  return WindowDirectory().IsListed(hwnd);
}

}  // namespace framework
