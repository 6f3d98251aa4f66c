#pragma once
// The machine-wide directory of titled top-level windows, run/windows/ under the machine root
// (owner-only):
//   <pid>.lock        held (exclusive flock) by the live process while it serves its endpoint;
//                     the kernel drops the lock when the process dies, even by SIGKILL. It holds
//                     the process's note (below); earlier builds leave it empty
//   <pid>.sock        the process's endpoint, a Unix stream socket (remote_endpoint.h)
//   <handle>.win      one per findable window, the handle in 16 hexadecimal digits; the content is
//                     the title
//   <key>.hint        written by the owner of a window that is the only one of its title in the
//                     session (FindWindow's AdvertiseWindow): the handle, in 16 hexadecimal digits;
//                     the key is a hash of the title in lower case. A lookup reads it first and
//                     believes it only after the same checks as a remembered window's
// Lookups treat a process whose lock is not held as dead and remove its files.
//
// The files are owner-only, or readable by all in a runtime folder shared with another user's
// programs (platform::RunDirectoryShared(): the service's control folder of a session, which the
// session's programs only read).
//
// The note: the ticket of the process's entry in the session's object table
// (platform/object_table.h). From the table others learn without a system call whether the
// process lives and whether its windows changed (it advances its publications counter after
// every change of its entries), and the note itself says that the process opens named objects
// from that table (an earlier build, still running after an upgrade, looks only for file objects).
//
// An object names the directory of the machine root current at its construction. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "framework/core/message.h"

namespace framework {

class WindowDirectory {
 public:
  WindowDirectory();

  const std::filesystem::path& path() const { return path_; }
  // The owner of the runtime folder: the only uid whose endpoints in it are trusted.
  uid_t owner() const { return owner_; }
  // The mode of the files made here.
  mode_t file_mode() const { return shared_ ? 0644 : 0600; }
  std::filesystem::path LockPath(pid_t pid) const;
  std::filesystem::path SocketPath(pid_t pid) const;

  // Writes (or rewrites) the entry of `hwnd` atomically.
  void WriteEntry(HWND hwnd, const std::string& title) const;
  void RemoveEntry(HWND hwnd) const;
  // Removes every file of process `pid`.
  void RemoveProcess(pid_t pid) const;
  // The lowest handle of a live process other than this one whose title equals `title` (ASCII
  // case-insensitive), or 0.
  HWND FindOtherProcessWindow(const std::string& title) const;
  // Whether process `pid` holds its lock; false when the lock is free (its files are then removed)
  // or missing.
  bool IsAlive(pid_t pid) const;
  // Whether `hwnd` is listed and its process alive.
  bool IsListed(HWND hwnd) const;
  // The title of `hwnd`'s entry; nullopt when it has none.
  std::optional<std::string> Title(HWND hwnd) const;

  // The hint of `title` (see above): written atomically; removed only while it names `hwnd`; the
  // handle it names, or 0 when there is none or it is not a handle.
  void WriteHint(HWND hwnd, const std::string& title) const;
  void RemoveHint(HWND hwnd, const std::string& title) const;
  HWND Hinted(const std::string& title) const;

  // Writes the note into the lock file open at `lock_fd`.
  static bool WriteNote(int lock_fd, std::uint32_t ticket);
  // The note of process `pid`; nullopt when its lock file has none (an earlier build) or is gone.
  std::optional<std::uint32_t> ReadNote(pid_t pid) const;

 private:
  std::filesystem::path EntryPath(HWND hwnd) const;
  std::filesystem::path HintPath(const std::string& title) const;

  std::filesystem::path path_;
  uid_t owner_ = 0;
  bool shared_ = false;
};

}  // namespace framework
