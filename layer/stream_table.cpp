#include "layer/stream_table.h"

#include <netinet/in.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace layer {
namespace {

struct Stream {
  sockaddr_storage peer{};
  socklen_t peer_length = 0;
  std::string written;
};

std::array<std::atomic<bool>, kMaxTracked> pending{};
std::mutex mutex;

// Under `mutex`. Made on first use and never destroyed: the host program may still close
// descriptors from its exit handlers or other threads after static destructors have run.
std::unordered_map<int, Stream>& Streams() {
  static auto* streams = new std::unordered_map<int, Stream>;
  return *streams;
}

void RegisterForkHandlers() {
  pthread_atfork([] { mutex.lock(); }, [] { mutex.unlock(); }, [] { mutex.unlock(); });
}

bool InRange(int fd) { return fd >= 0 && fd < kMaxTracked; }

// Whether `fd` is still connected to `stream`'s peer (it may have been closed behind the layer's
// back, by a call it does not see, and reused).
bool SamePeer(int fd, const Stream& stream) {
  sockaddr_storage now{};
  socklen_t length = sizeof now;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&now), &length) != 0) {
    // Not connected yet (a non-blocking connect in progress) still counts as the same stream.
    return errno == ENOTCONN;
  }
  return length == stream.peer_length && std::memcmp(&now, &stream.peer, length) == 0;
}

}  // namespace

StreamTable& StreamTable::Instance() {
  static StreamTable table;
  static std::once_flag registered;
  std::call_once(registered, RegisterForkHandlers);
  return table;
}

bool StreamTable::Pending(int fd) const {
  return InRange(fd) && pending[static_cast<std::size_t>(fd)].load(std::memory_order_relaxed);
}

void StreamTable::Track(int fd, const sockaddr* peer, socklen_t length) {
  if (!InRange(fd)) return;
  Stream stream;
  stream.peer_length = std::min<socklen_t>(length, sizeof stream.peer);
  std::memcpy(&stream.peer, peer, stream.peer_length);
  std::lock_guard lock(mutex);
  Streams()[fd] = std::move(stream);
  pending[static_cast<std::size_t>(fd)].store(true, std::memory_order_relaxed);
}

void StreamTable::Forget(int fd) {
  if (!Pending(fd)) return;
  std::lock_guard lock(mutex);
  pending[static_cast<std::size_t>(fd)].store(false, std::memory_order_relaxed);
  Streams().erase(fd);
}

StreamStart StreamTable::Examine(int fd, std::string_view bytes) {
  std::lock_guard lock(mutex);
  StreamStart start;
  auto it = Streams().find(fd);
  if (it == Streams().end()) {
    start.decided = true;
    return start;
  }
  Stream& stream = it->second;
  start.loopback = IsLoopback(reinterpret_cast<const sockaddr*>(&stream.peer));
  if (!SamePeer(fd, stream)) {
    start.decided = true;
  } else {
    stream.written.append(bytes.substr(0, kMaxFirstBytes - std::min(kMaxFirstBytes, stream.written.size())));
    start.first = ReadFirstBytes(stream.written);
    start.decided = start.first.kind != StreamKind::kIncomplete || stream.written.size() >= kMaxFirstBytes;
    if (start.first.kind == StreamKind::kIncomplete && start.decided) start.first.kind = StreamKind::kOther;
  }
  if (start.decided) {
    pending[static_cast<std::size_t>(fd)].store(false, std::memory_order_relaxed);
    Streams().erase(it);
  }
  return start;
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace layer
