/*
 * Implements the connection reads and writes and the server's accept loop. The constructor binds
 * port 0 on loopback so the kernel picks a free port, reads it back, then starts the acceptor
 * thread. Each accepted socket is wrapped in a shared RawConnection, stored in connections_, and
 * given its own handler thread. The destructor stops the acceptor first, then shuts down every
 * connection and joins the handlers.
 */
#include "tests/platform/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace testing_support {

std::string RawConnection::ReadRequestHead() {
  char buffer[4096];
  for (;;) {
    // Buffered bytes are searched before reading, so a head already received is returned without
    // blocking. Example: one recv yields a head plus 10 body bytes; the head up to end + 4 is
    // returned and the 10 bytes stay in pending_ for Receive.
    if (auto end = pending_.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      return head;
    }
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // recv returns 0 after an orderly close or a Shutdown; any partial head stays in pending_.
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string RawConnection::Receive() {
  if (!pending_.empty()) return std::exchange(pending_, {});
  char buffer[4096];
  ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool RawConnection::Send(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a send to a vanished peer fail with an error instead of raising SIGPIPE
    // in the test process; the loop resends after partial writes.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConnection::WaitForPeerClose() {
  char buffer[256];
  while (recv(fd_, buffer, sizeof buffer, 0) > 0) {
  }
}

void RawConnection::Reset() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // Lingering enabled with a zero time-out makes close discard unsent data and send RST.
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  fd_ = -1;
}

void RawConnection::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void RawConnection::Shutdown() {
  std::lock_guard lock(mutex_);
  // Only shuts the socket down and keeps fd_ open, so a handler blocked in recv wakes with 0 while
  // its descriptor stays valid.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on a loopback port");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
  // Joining the acceptor before taking mutex_ ensures no connection or handler is appended while
  // the loops below run.
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) connection->Shutdown();
  for (auto& thread : handlers_) thread.join();
}

std::string RawHttpServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void RawHttpServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Fails once the destructor has shut the listening socket down, which ends the loop.
    if (fd < 0) return;
    int on = 1;  // pieces sent on cue go out at once
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<RawConnection>(fd);
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    handlers_.emplace_back([this, connection] { handler_(*connection); });
  }
}

}  // namespace testing_support
