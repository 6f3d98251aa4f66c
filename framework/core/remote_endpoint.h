#pragma once
// Serves this process's titled top-level windows to the other processes of the machine root: the
// window directory entries by which FindWindow finds them, and a Unix stream socket
// (window_directory.h, remote_protocol.h) whose requests become sent or posted messages in the
// owning thread's queue, exactly like messages from this process.
//
// The endpoint is open while the process has a titled top-level window (a send in progress when
// the last one goes still gets its reply). It is served by the
// thread of one of them (its home): the home's queue watches the listening socket and the
// connections, so a request for a window of that thread is read, handled and answered by that
// thread without a hop through another thread. A request for a window of another thread is handed
// to that thread's queue and answered by it. When the home's last titled window goes while others
// remain, the sockets move to the thread of one of those.
//
// Peers must run under the uid that owns the runtime folder (SO_PEERCRED); the socket and the
// directory are owner-only. In the service's folder of a session (platform::RunDirectoryShared())
// the socket is open to all and the session's user and root may connect too. Thread-safe;
// Publish and Unpublish run on the window's owner thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <cstddef>
#include <string>
#include <vector>
#include <sys/types.h>

#include "framework/core/message.h"
#include "framework/core/window_directory.h"

namespace platform {
class ObjectTable;
}

namespace framework {

class ThreadQueue;

class RemoteEndpoint {
 public:
  static RemoteEndpoint& Instance();

  // Makes `hwnd` findable under `title` (again, after a title change).
  void Publish(HWND hwnd, const std::string& title);
  void Unpublish(HWND hwnd);
  // Makes other processes' FindWindow of the title of `hwnd` (published here) look at it first,
  // with one read instead of a look through the whole directory: writes the title's hint
  // (window_directory.h) now and after every change of the title, and removes it with the window.
  // For a window that is the only one of its title in the session, such as a program's single
  // resident window: FindWindow of that title may then give it where another process's window of
  // the same title has a lower handle.
  void Advertise(HWND hwnd);

 private:
  struct Connection;
  RemoteEndpoint() = default;
  bool Open();
  void Close();
  void MoveHome(const std::shared_ptr<ThreadQueue>& home);
  void Accept();
  void ResumeAccepting();
  // Called with the mutex held.
  bool MayConnect(uid_t peer) const;
  void Read(const std::shared_ptr<Connection>& connection);
  void ReadFrames(const std::shared_ptr<Connection>& connection);
  void Drop(const std::shared_ptr<Connection>& connection);
  void Handle(const std::shared_ptr<Connection>& connection, const struct RequestHeader& header,
              std::vector<std::byte> payload);

  std::mutex mutex_;
  std::optional<WindowDirectory> directory_;
  std::shared_ptr<ThreadQueue> home_;
  int listen_fd_ = -1;
  // Armed when accepting must rest (accept_rest.h); the listener is unwatched until it fires.
  int accept_pause_fd_ = -1;
  bool accept_paused_ = false;
  int lock_fd_ = -1;
  platform::ObjectTable* table_ = nullptr;  // where this process's note points (window_directory.h)
  std::map<HWND, std::shared_ptr<ThreadQueue>> published_;
  std::map<HWND, std::string> advertised_;  // the advertised windows' titles
  std::map<int, std::shared_ptr<Connection>> connections_;
};

}  // namespace framework
