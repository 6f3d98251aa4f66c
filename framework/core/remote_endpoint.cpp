#include "framework/core/remote_endpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include "framework/core/accept_rest.h"
#include "framework/core/remote_protocol.h"
#include "framework/core/thread_queue.h"
#include "framework/core/window_registry.h"
#include "platform/machine_root.h"
#include "platform/object_table.h"

namespace framework {
struct RemoteEndpoint::Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  ~Connection() { Close(); }

  // Home thread: a send read from this connection now awaits its reply.
  void ExpectReply() {
    std::lock_guard lock(mutex);
    awaiting_reply = true;
  }
  // Any thread: the owner of the window answers here.
  void Reply(LRESULT result) {
    std::lock_guard lock(mutex);
    if (fd < 0) return;
    RemoteReply reply{result};
    // A peer that does not read its replies loses them; the endpoint never blocks on it.
    [[maybe_unused]] auto sent = send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    awaiting_reply = false;
    if (retired) CloseLocked();
  }
  // The endpoint is closing: the connection ends now, or after the reply still awaited.
  void Retire() {
    std::lock_guard lock(mutex);
    retired = true;
    if (!awaiting_reply) CloseLocked();
  }
  void Close() {
    std::lock_guard lock(mutex);
    CloseLocked();
  }
  void CloseLocked() {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  std::mutex mutex;
  int fd;
  bool awaiting_reply = false;
  bool retired = false;
  std::vector<std::byte> input;  // home thread only: bytes of frames not yet complete
};

RemoteEndpoint& RemoteEndpoint::Instance() {
  // Never destroyed: threads may publish and unpublish windows during static destruction.
  static auto* endpoint = new RemoteEndpoint();
  return *endpoint;
}

void RemoteEndpoint::Publish(HWND hwnd, const std::string& title) {
  std::lock_guard lock(mutex_);
  if (!directory_ && !Open()) return;
  published_[hwnd] = ThreadQueue::Current();
  directory_->WriteEntry(hwnd, title);
  if (auto advertised = advertised_.find(hwnd); advertised != advertised_.end() && advertised->second != title) {
    directory_->RemoveHint(hwnd, advertised->second);
    directory_->WriteHint(hwnd, title);
    advertised->second = title;
  }
  if (table_) table_->AdvanceOwnPublications();
}

void RemoteEndpoint::Advertise(HWND hwnd) {
  std::lock_guard lock(mutex_);
  if (!directory_ || !published_.contains(hwnd)) return;
  const std::optional<std::string> title = directory_->Title(hwnd);
  if (!title) return;
  directory_->WriteHint(hwnd, *title);
  advertised_[hwnd] = *title;
}

void RemoteEndpoint::Unpublish(HWND hwnd) {
  std::lock_guard lock(mutex_);
  auto it = published_.find(hwnd);
  if (it == published_.end()) return;
  published_.erase(it);
  if (auto advertised = advertised_.find(hwnd); advertised != advertised_.end()) {
    directory_->RemoveHint(hwnd, advertised->second);
    advertised_.erase(advertised);
  }
  directory_->RemoveEntry(hwnd);
  if (table_) table_->AdvanceOwnPublications();
  if (published_.empty()) {
    Close();
    return;
  }
  for (const auto& [other, owner] : published_)
    if (owner == home_) return;
  MoveHome(published_.begin()->second);
}

bool RemoteEndpoint::Open() {
  WindowDirectory directory;
  // Files under this process id can only be left over from a dead process with the same id.
  directory.RemoveProcess(CurrentProcessId());
  auto socket_path = directory.SocketPath(CurrentProcessId()).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "window endpoint path too long: %s\n", socket_path.c_str());
    return false;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);

  int lock_fd = open(directory.LockPath(CurrentProcessId()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, directory.file_mode());
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int pause_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  bool ready = lock_fd >= 0 && listen_fd >= 0 && pause_fd >= 0 && flock(lock_fd, LOCK_EX) == 0 &&
               bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               fchmod(lock_fd, directory.file_mode()) == 0 &&
               chmod(socket_path.c_str(), platform::RunDirectoryShared() ? 0666 : 0600) == 0 &&
               listen(listen_fd, SOMAXCONN) == 0;
  if (!ready) {
    std::fprintf(stderr, "cannot serve window endpoint %s: %s\n", socket_path.c_str(), std::strerror(errno));
    if (listen_fd >= 0) close(listen_fd);
    if (lock_fd >= 0) close(lock_fd);
    if (pause_fd >= 0) close(pause_fd);
    directory.RemoveProcess(CurrentProcessId());
    return false;
  }
  // Others learn from the session's object table whether this process lives and whether its windows
  // changed; without a table they look at the directory itself.
  std::error_code no_table;
  table_ = platform::ObjectTable::ForSession(no_table);
  if (table_) WindowDirectory::WriteNote(lock_fd, table_->own_ticket());
  lock_fd_ = lock_fd;
  listen_fd_ = listen_fd;
  accept_pause_fd_ = pause_fd;
  accept_paused_ = false;
  directory_ = directory;
  home_ = ThreadQueue::Current();
  home_->AddSource(listen_fd_, [this] { Accept(); });
  home_->AddSource(accept_pause_fd_, [this] { ResumeAccepting(); });
  return true;
}

void RemoteEndpoint::Close() {
  if (!accept_paused_) home_->RemoveSource(listen_fd_);
  home_->RemoveSource(accept_pause_fd_);
  close(listen_fd_);
  close(accept_pause_fd_);
  listen_fd_ = accept_pause_fd_ = -1;
  accept_paused_ = false;
  for (auto& [fd, connection] : connections_) {
    home_->RemoveSource(fd);
    connection->Retire();
  }
  connections_.clear();
  directory_->RemoveProcess(CurrentProcessId());
  close(lock_fd_);
  lock_fd_ = -1;
  directory_.reset();
  home_.reset();
}

void RemoteEndpoint::MoveHome(const std::shared_ptr<ThreadQueue>& home) {
  if (!accept_paused_) home_->RemoveSource(listen_fd_);
  home_->RemoveSource(accept_pause_fd_);
  for (const auto& [fd, connection] : connections_) home_->RemoveSource(fd);
  home_ = home;
  if (!accept_paused_) home_->AddSource(listen_fd_, [this] { Accept(); });
  home_->AddSource(accept_pause_fd_, [this] { ResumeAccepting(); });
  for (const auto& [fd, connection] : connections_)
    home_->AddSource(fd, [this, connection = connection] { Read(connection); });
}

void RemoteEndpoint::Accept() {
  std::lock_guard lock(mutex_);
  if (listen_fd_ < 0) return;
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // The listener is left unwatched while accepting rests: it would wake this thread again
      // and again.
      if (AcceptMustRest(errno)) {
        const itimerspec pause{{0, 0}, {0, std::chrono::nanoseconds(kAcceptRest).count()}};
        if (timerfd_settime(accept_pause_fd_, 0, &pause, nullptr) == 0) {
          home_->RemoveSource(listen_fd_);
          accept_paused_ = true;
        }
      }
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !MayConnect(peer.uid)) {
      close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>(fd);
    connections_[fd] = connection;
    home_->AddSource(fd, [this, connection] { Read(connection); });
  }
}

bool RemoteEndpoint::MayConnect(uid_t peer) const {
  if (peer == directory_->owner()) return true;
  // The service's folder of a session: the session's user, whose programs ask the control
  // program, and root, whose quorin7-setup tells it of the uninstall.
  return platform::RunDirectoryShared() && (peer == platform::SessionUserId() || peer == 0);
}

void RemoteEndpoint::ResumeAccepting() {
  std::lock_guard lock(mutex_);
  std::uint64_t expirations = 0;
  [[maybe_unused]] auto got = read(accept_pause_fd_, &expirations, sizeof expirations);
  if (!accept_paused_ || listen_fd_ < 0) return;
  accept_paused_ = false;
  home_->AddSource(listen_fd_, [this] { Accept(); });
}

void RemoteEndpoint::Drop(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(connection->fd);
    if (it != connections_.end() && it->second == connection) {
      connections_.erase(it);
      home_->RemoveSource(connection->fd);
    }
  }
  connection->Close();
}

void RemoteEndpoint::Read(const std::shared_ptr<Connection>& connection) {
  try {
    ReadFrames(connection);
  } catch (const std::bad_alloc&) {
    // No memory for this peer's request: its connection is closed, so its send fails at once,
    // and the thread goes on serving everyone else.
    Drop(connection);
  }
}

void RemoteEndpoint::ReadFrames(const std::shared_ptr<Connection>& connection) {
  // One read per readiness: the usual request fits, and the socket stays readable if more waits.
  char chunk[16384];
  ssize_t got = recv(connection->fd, chunk, sizeof chunk, 0);
  if (got <= 0) {
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    Drop(connection);
    return;
  }
  auto& input = connection->input;
  const auto* bytes = reinterpret_cast<const std::byte*>(chunk);
  input.insert(input.end(), bytes, bytes + got);
  std::size_t offset = 0;
  while (input.size() - offset >= sizeof(RequestHeader)) {
    RequestHeader header;
    std::memcpy(&header, input.data() + offset, sizeof header);
    if (header.copy_data_size > kMaxCopyDataSize) {
      Drop(connection);
      return;
    }
    std::size_t frame = sizeof header + header.copy_data_size;
    if (input.size() - offset < frame) {
      // A large frame gets its whole room at once: growing by doubling would hold up to three
      // times its size while it arrives.
      if (offset == 0) input.reserve(frame);
      break;
    }
    if (offset == 0 && frame == input.size()) {
      // The buffer holds exactly this frame (so does every large one): its bytes become the
      // message's own instead of being copied.
      input.erase(input.begin(), input.begin() + sizeof header);
      Handle(connection, header, std::exchange(input, {}));
      return;
    }
    const auto payload = input.begin() + static_cast<std::ptrdiff_t>(offset + sizeof header);
    Handle(connection, header, {payload, payload + header.copy_data_size});
    offset += frame;
  }
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(offset));
}

void RemoteEndpoint::Handle(const std::shared_ptr<Connection>& connection, const RequestHeader& header,
                            std::vector<std::byte> payload) {
  MSG msg{header.hwnd, header.message, header.wparam, header.lparam};
  auto record = IsLocalHandle(header.hwnd) ? WindowRegistry::Instance().Find(header.hwnd) : nullptr;
  if (header.kind == RemoteRequestKind::kPost) {
    if (record && header.message != WM_COPYDATA) record->owner->Post(msg);
    return;
  }
  if (!record) {
    connection->Reply(0);
    return;
  }
  auto sent = std::make_shared<SentMessage>();
  sent->msg = msg;
  if (header.message == WM_COPYDATA) {
    sent->copy_data.emplace(std::move(payload));
    sent->copy_data_tag = header.copy_data_tag;
  }
  sent->reply = [connection](LRESULT result) { connection->Reply(result); };
  connection->ExpectReply();
  if (!record->owner->Send(std::move(sent))) connection->Reply(0);
}

}  // namespace framework
