#include "layer/stream_end.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "layer/own_descriptors.h"
#include "layer/real_calls.h"

namespace layer {
namespace {

// How long the loopback connection to the layer's own listener may take (it is made at once).
constexpr int kLoopbackWaitMs = 1000;
// Served answers kept open until their program has read them: closing at once could reset the
// connection under unread data when the program writes more meanwhile.
constexpr std::size_t kKeptAnswers = 32;

std::mutex mutex;

struct Listener {
  int fd = -1;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Under `mutex`; never destroyed.
Listener& ListenerFor(int family) {
  static auto* v4 = new Listener;
  static auto* v6 = new Listener;
  return family == AF_INET6 ? *v6 : *v4;
}
std::deque<int>& KeptAnswers() {
  static auto* kept = new std::deque<int>;
  return *kept;
}

// The layer's listener on loopback for `family`, made on first use (under `mutex`).
const Listener* OpenListener(int family) {
  Listener& listener = ListenerFor(family);
  if (listener.fd >= 0 && IsOwn(listener.fd)) return &listener;
  int fd = AdoptOwn(Real().socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd < 0) return nullptr;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseOwn(fd);
    return nullptr;
  }
  listener = {fd, address, length};
  return &listener;
}

bool SameAddress(const sockaddr_storage& a, socklen_t a_length, const sockaddr_storage& b, socklen_t b_length) {
  return a_length == b_length && std::memcmp(&a, &b, a_length) == 0;
}

// Connects `fd` to `listener` and takes that connection's other end from the listener's queue:
// the end that writes the answer, or -1.
int ConnectToListener(int fd, const Listener& listener) {
  int result = Real().connect(fd, reinterpret_cast<const sockaddr*>(&listener.address), listener.length);
  if (result != 0 && errno != EINPROGRESS) return -1;
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  pollfd ready{fd, POLLOUT, 0};
  if (poll(&ready, 1, kLoopbackWaitMs) <= 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
    return -1;
  // The error the dropped connection left behind would otherwise be reported before the answer.
  int error = 0;
  socklen_t error_length = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLoopbackWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    int accepted = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno != EAGAIN && errno != EINTR) return -1;
      pollfd incoming{listener.fd, POLLIN, 0};
      poll(&incoming, 1, 10);
      continue;
    }
    accepted = AdoptOwn(accepted);
    // Anyone on the machine may connect to the listener: only the program's socket gets an answer.
    if (SameAddress(peer, peer_length, local, local_length)) return accepted;
    CloseOwn(accepted);
  }
  return -1;
}

bool Disconnect(int fd) {
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  return Real().connect(fd, &unspecified, sizeof unspecified) == 0;
}

void KeepUntilRead(int answer_fd) {
  shutdown(answer_fd, SHUT_WR);
  KeptAnswers().push_back(answer_fd);
  while (KeptAnswers().size() > kKeptAnswers) {
    CloseOwn(KeptAnswers().front());
    KeptAnswers().pop_front();
  }
}

}  // namespace

bool AnswerInPlace(int fd, const std::string& answer) {
  sockaddr_storage own{};
  socklen_t length = sizeof own;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 || !Disconnect(fd)) {
    ResetInPlace(fd);
    return false;
  }
  std::lock_guard lock(mutex);
  const Listener* listener = OpenListener(own.ss_family == AF_INET6 ? AF_INET6 : AF_INET);
  int answer_fd = listener ? ConnectToListener(fd, *listener) : -1;
  if (answer_fd < 0) {
    shutdown(fd, SHUT_RDWR);
    return false;
  }
  std::size_t done = 0;
  while (done < answer.size()) {
    ssize_t n = Real().send(answer_fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  KeepUntilRead(answer_fd);
  return done == answer.size();
}

void ResetInPlace(int fd) {
  if (!Disconnect(fd)) shutdown(fd, SHUT_RDWR);
}

}  // namespace layer
