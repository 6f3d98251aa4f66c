#include "framework/core/remote_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>

#include "framework/core/remote_protocol.h"
#include "framework/core/thread_queue.h"
#include "framework/core/window_directory.h"
#include "framework/core/window_registry.h"
#include "platform/machine_root.h"
#include "platform/adaptive_spin.h"

namespace framework {
namespace {

// Counts the times a host program may have taken a descriptor number of this process's
// connections (DescriptorsMayHaveChanged).
std::atomic<std::uint64_t> descriptor_changes{0};

struct ClientConnection {
  explicit ClientConnection(int descriptor)
      : fd(descriptor), owner(CurrentProcessId()), checked_at(descriptor_changes.load(std::memory_order_acquire)) {
    struct stat st {};
    if (fstat(fd, &st) == 0) identity = {st.st_dev, st.st_ino};
  }
  ~ClientConnection() {
    if (StillOurs()) close(fd);
  }
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;
  // Whether `fd` still is the socket this connection made. A program that carries this code (the
  // socket layer inside any program) may have closed the number behind its back and reused it:
  // then nothing is written to it, and it is not closed.
  bool StillOurs() const {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == identity.first && st.st_ino == identity.second;
  }
  // The same before a send: looked at again only when a number may have been taken since the last
  // look, which keeps a system call off every send.
  bool StillOursBeforeSend() {
    const std::uint64_t changes = descriptor_changes.load(std::memory_order_acquire);
    if (changes == checked_at) return true;
    checked_at = changes;
    return StillOurs();
  }
  int fd;
  std::pair<dev_t, ino_t> identity{};
  // The process that connected: a child made by fork inherits the thread's cached connections,
  // and a socket shared with the parent would mix up the two processes' replies.
  pid_t owner;
  std::uint64_t checked_at;
  bool busy = false;
};

// An endpoint socket, and the uid its process must run as: the owner of the runtime folder.
struct Endpoint {
  std::string path;
  uid_t owner;
};

using ConnectionMap = std::unordered_map<std::string, std::unique_ptr<ClientConnection>>;

// What a thread keeps of its sends: its connections by endpoint socket path and the window
// directory it found them in. Freed when the thread ends, but not at the end of the process:
// exit handlers and destructors that run after the main thread's own objects are gone may still
// send.
struct ThreadClient {
  ConnectionMap connections;
  std::optional<std::string> run_setting;
  std::optional<WindowDirectory> directory;
  // The endpoint of the last window sent to, while the directory stays.
  HWND last_window = 0;
  std::optional<Endpoint> last_endpoint;
};

ThreadClient& ThisThread() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, [](void* client) { delete static_cast<ThreadClient*>(client); });
    return made;
  }();
  auto* client = static_cast<ThreadClient*>(pthread_getspecific(key));
  if (!client) {
    client = new ThreadClient;
    pthread_setspecific(key, client);
  }
  return *client;
}

// Whether the peer on `fd` is the process the endpoint's folder trusts. The folder is the boundary
// already; in the service's folder of a session, whose endpoints the user's programs only read, the
// peer's own credentials say that it is the session's control program and nothing the user started.
bool PeerIsTrusted(int fd, uid_t owner) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == owner;
}

std::unique_ptr<ClientConnection> Connect(const Endpoint& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, endpoint.path.c_str(), endpoint.path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !PeerIsTrusted(fd, endpoint.owner)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<ClientConnection>(fd);
}

bool WriteFrame(int fd, const RequestHeader& header, const void* payload) {
  iovec parts[2] = {{const_cast<RequestHeader*>(&header), sizeof header},
                    {const_cast<void*>(payload), header.copy_data_size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = header.copy_data_size > 0 ? 2 : 1;
  std::size_t left = sizeof header + header.copy_data_size;
  while (left > 0) {
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    left -= static_cast<std::size_t>(n);
    // Skip what was written, across the parts.
    std::size_t skip = static_cast<std::size_t>(n);
    while (message.msg_iovlen > 0 && skip >= message.msg_iov->iov_len) {
      skip -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + skip;
      message.msg_iov->iov_len -= skip;
    }
  }
  return true;
}

// The reply's bytes, read on from those already read: kDone, kLater (none waiting now; only
// without `wait`), or kBroken.
enum class ReplyRead { kDone, kLater, kBroken };
ReplyRead ReadReply(int fd, RemoteReply& reply, std::size_t& got, bool wait) {
  auto* bytes = reinterpret_cast<char*>(&reply);
  while (got < sizeof reply) {
    ssize_t n = recv(fd, bytes + got, sizeof reply - got, wait ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return ReplyRead::kBroken;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return ReplyRead::kLater;
    } else if (errno != EINTR) {
      return ReplyRead::kBroken;
    }
  }
  return ReplyRead::kDone;
}

// One policy for every reply this process waits for.
platform::AdaptiveSpin& ReplySpin() {
  static auto* spin = new platform::AdaptiveSpin();
  return *spin;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Milliseconds left until `deadline` for poll (-1: none).
int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

enum class Awaited { kReply, kBroken, kTimedOut };

// Waits for the reply on `fd` until `deadline`: first a short spin (an answer that needs no
// waiting comes within microseconds, and catching it spares both sides a wake-up), then blocked,
// handling the messages sent to this thread meanwhile.
Awaited AwaitReply(int fd, RemoteReply& reply, const Deadline& deadline) {
  std::size_t got = 0;
  ReplyRead state = ReplyRead::kLater;
  ReplySpin().Spin([&] { return (state = ReadReply(fd, reply, got, false)) != ReplyRead::kLater; });
  ThreadQueue* queue = ThreadQueue::CurrentIfExists();
  while (state == ReplyRead::kLater) {
    if (!queue && !deadline) {
      state = ReadReply(fd, reply, got, true);
      break;
    }
    if (queue) queue->HandleSentMessages();
    pollfd waits[2] = {{fd, POLLIN, 0}, {queue ? queue->wake_fd() : -1, POLLIN, 0}};
    const int ready = poll(waits, queue ? 2 : 1, PollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Awaited::kBroken;
    }
    if (waits[0].revents != 0) {
      state = ReadReply(fd, reply, got, false);
    } else if (ready == 0) {
      return Awaited::kTimedOut;
    } else {
      queue->Drain();
    }
  }
  return state == ReplyRead::kDone ? Awaited::kReply : Awaited::kBroken;
}

// A connection of this thread to `path` not awaiting a reply: the cached one, or a fresh one
// (cached when there was none). `reused` tells whether it has carried frames before.
ClientConnection* Acquire(const Endpoint& endpoint, std::unique_ptr<ClientConnection>& own, bool& reused) {
  auto& cached = ThisThread().connections[endpoint.path];
  if (cached && cached->owner != CurrentProcessId()) cached.reset();  // inherited through fork
  if (cached && !cached->busy && !cached->StillOursBeforeSend()) cached.reset();
  reused = cached != nullptr && !cached->busy;
  if (reused) return cached.get();
  auto fresh = Connect(endpoint);
  if (!fresh) return nullptr;
  if (cached) {
    own = std::move(fresh);
    return own.get();
  }
  cached = std::move(fresh);
  return cached.get();
}

void Forget(const std::string& path, ClientConnection* connection) {
  auto& connections = ThisThread().connections;
  auto it = connections.find(path);
  if (it != connections.end() && it->second.get() == connection) connections.erase(it);
}

// Writes the frame on a connection to the endpoint of hwnd's process; the connection used, or
// null. A cached connection the peer has closed (a restarted endpoint) fails on write, before the
// peer could see the frame, so the frame is written once more on a fresh connection.
ClientConnection* Deliver(const Endpoint& endpoint, const RequestHeader& header, const void* payload,
                          std::unique_ptr<ClientConnection>& own) {
  bool reused = false;
  ClientConnection* connection = Acquire(endpoint, own, reused);
  if (!connection) return nullptr;
  if (WriteFrame(connection->fd, header, payload)) return connection;
  Forget(endpoint.path, connection);
  if (!reused) return nullptr;
  connection = Acquire(endpoint, own, reused);
  if (connection && WriteFrame(connection->fd, header, payload)) return connection;
  if (connection) Forget(endpoint.path, connection);
  return nullptr;
}

RequestHeader MakeHeader(RemoteRequestKind kind, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  RequestHeader header{};
  header.kind = kind;
  header.message = message;
  header.hwnd = hwnd;
  header.wparam = wParam;
  header.lparam = lParam;
  return header;
}

// The endpoint of hwnd's process. The window directory is looked up again only when the runtime
// folder's setting changes, which keeps the path's directory checks off every send.
Endpoint EndpointOf(HWND hwnd) {
  ThreadClient& client = ThisThread();
  std::string current = platform::RunDirectorySetting();
  if (!client.directory || client.run_setting != current) {
    client.directory.emplace();
    client.run_setting = std::move(current);
    client.last_endpoint.reset();
  }
  if (!client.last_endpoint || client.last_window != hwnd) {
    client.last_endpoint =
        Endpoint{client.directory->SocketPath(HandleProcess(hwnd)).string(), client.directory->owner()};
    client.last_window = hwnd;
  }
  return *client.last_endpoint;
}

}  // namespace

namespace {

// Sends and waits for the reply until `deadline`; false when none came (`result` is then 0). A
// connection whose reply did not come in time is closed, so that a late reply is never read as the
// answer to another send.
bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Deadline& deadline, LRESULT& result) {
  result = 0;
  RequestHeader header = MakeHeader(RemoteRequestKind::kSend, hwnd, message, wParam, lParam);
  const void* payload = nullptr;
  if (message == WM_COPYDATA && lParam != 0) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data->cbData > kMaxCopyDataSize) return true;
    header.copy_data_tag = data->dwData;
    header.copy_data_size = data->lpData ? data->cbData : 0;
    payload = data->lpData;
  }
  const Endpoint endpoint = EndpointOf(hwnd);
  std::unique_ptr<ClientConnection> own;
  ClientConnection* connection = Deliver(endpoint, header, payload, own);
  if (!connection) return true;
  connection->busy = true;
  RemoteReply reply{0};
  const Awaited awaited = AwaitReply(connection->fd, reply, deadline);
  connection->busy = false;
  if (awaited != Awaited::kReply) {
    Forget(endpoint.path, connection);
    return awaited == Awaited::kBroken;
  }
  result = static_cast<LRESULT>(reply.result);
  return true;
}

}  // namespace

void DescriptorsMayHaveChanged() { descriptor_changes.fetch_add(1, std::memory_order_acq_rel); }

LRESULT RemoteSendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  Send(hwnd, message, wParam, lParam, std::nullopt, result);
  return result;
}

bool RemoteSendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::uint32_t timeout_ms,
                              LRESULT& result) {
  return Send(hwnd, message, wParam, lParam,
              std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), result);
}

bool RemotePostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  RequestHeader header = MakeHeader(RemoteRequestKind::kPost, hwnd, message, wParam, lParam);
  std::unique_ptr<ClientConnection> own;
  return Deliver(EndpointOf(hwnd), header, nullptr, own) != nullptr;
}

}  // namespace framework
