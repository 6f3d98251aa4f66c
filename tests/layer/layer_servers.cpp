/*
 * Runs the servers that socket-layer tests talk to: a cpp-httplib web server on its own thread
 * that records each request's Host header, a forward proxy with one acceptor thread plus one
 * thread per client, and an openssl s_server child process. The proxy reads a request head, takes
 * the upstream port from a CONNECT target or uses its fixed HTTP port, and then relays bytes both
 * ways with poll. Proxy threads share a mutex-guarded list of open descriptors, which the
 * destructor shuts down to wake every thread before joining it.
 */
#include "tests/layer/layer_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/control/program_fixture.h"

namespace testing_support {
namespace {

sockaddr_in Address(const std::string& text, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, text.c_str(), &address.sin_addr);
  return address;
}

int ConnectTo(const std::string& host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Address(host, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE.
bool SendAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies both ways until either side ends.
void Relay(int a, int b) {
  pollfd both[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    // Ends after 30 seconds with no traffic or on a poll failure, and also when either side's recv
    // returns 0 or fails; a hang-up sets revents too, so it ends the relay as well.
    if (poll(both, 2, 30000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (both[i].revents == 0) continue;
      ssize_t n = recv(both[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(both[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace

std::string PageBytes() {
  std::string bytes;
  // The bytes depend on the index alone, so every call returns the same 70000 bytes; for i = 1 the
  // byte is 7919 & 0xff = 239.
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919 + i / 251) & 0xff));
  return bytes;
}

// Port 0 lets the kernel choose, and getsockname reads the choice back; the socket is closed
// before returning, so the port is known to be free only at this moment.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Address("127.0.0.1", 0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

WebServer::WebServer(const std::string& address, int port) {
  // Kept-alive connections stay open while a test waits between two requests of one.
  server_.set_keep_alive_timeout(60);
  // Matches every path; the Host is stored under the mutex before answering, since handlers run on
  // the server's threads while RequestsFor runs on the test's.
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      hosts_.push_back(request.get_header_value("Host"));
    }
    if (request.path.ends_with(".html")) {
      response.set_content("<html><body><p>plain page content</p></body></html>", "text/html");
    } else {
      response.set_content(PageBytes(), "application/octet-stream");
    }
  });
  port_ = port == 0 ? server_.bind_to_any_port(address) : (server_.bind_to_port(address, port) ? port : -1);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

WebServer::~WebServer() {
  server_.stop();
  thread_.join();
}

std::size_t WebServer::RequestsFor(const std::string& host) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(hosts_.begin(), hosts_.end(), host));
}

Proxy::Proxy(const std::string& address, int port, std::string upstream, int http_port)
    : upstream_(std::move(upstream)), http_port_(http_port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in bound = Address(address, port);
  bind(listener_, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
  listen(listener_, 16);
  // Each client is added to open_ and given its thread while the mutex is held, so the destructor
  // sees every one; a client accepted after stopping_ is set is closed instead.
  acceptor_ = std::thread([this] {
    for (;;) {
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        close(client);
        return;
      }
      open_.push_back(client);
      threads_.emplace_back([this, client] { Serve(client); });
    }
  });
}

// Shutting down the listener makes accept4 fail and ends the acceptor; once it is joined, threads_
// no longer grows, and shutting down every client and upstream socket wakes each Serve thread from
// recv or poll so its join returns.
Proxy::~Proxy() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  close(listener_);
}

void Proxy::Serve(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // For CONNECT secure.test:443 HTTP/1.1 the target is secure.test:443 and the port is 443; the
  // name is dropped, and upstream_ is dialled.
  const bool tunnel = head.rfind("CONNECT ", 0) == 0;
  int port = http_port_;
  if (tunnel) {
    std::string target = head.substr(8, head.find(' ', 8) - 8);
    port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
  }
  int upstream = ConnectTo(upstream_, port);
  if (upstream < 0) return;
  {
    std::lock_guard lock(mutex_);
    open_.push_back(upstream);
  }
  if (tunnel) {
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    SendAll(client, established.data(), established.size());
    // Bytes the client sent after the CONNECT head were already read into head, so they go
    // upstream before relaying starts.
    std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    SendAll(upstream, rest.data(), rest.size());
  } else {
    SendAll(upstream, head.data(), head.size());
  }
  Relay(client, upstream);
  shutdown(client, SHUT_RDWR);
  shutdown(upstream, SHUT_RDWR);
}

void TlsServer::Start(const std::filesystem::path& folder, const std::string& accept) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "page.bin", std::ios::binary) << PageBytes();
  const std::filesystem::path key = folder / "key.pem";
  const std::filesystem::path certificate = folder / "cert.pem";
  RunResult made = RunProgram("/usr/bin/openssl",
                              {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-days", "1", "-subj", "/CN=secure.test", "-keyout", key.string(), "-out",
                               certificate.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::filesystem::path log = folder / "s_server.log";
  // The shell changes into the folder so that -WWW serves its files by request path, and exec
  // replaces the shell with openssl so the destructor's SIGTERM reaches the server.
  std::string command = "cd '" + folder.string() + "' && exec openssl s_server -quiet -WWW -accept " + accept +
                        " -cert '" + certificate.string() + "' -key '" + key.string() + "'";
  server_ = SpawnProgram("/bin/sh", {"-c", command}, log.string());
  // Takes the digits after the last colon; for 4433, which has no colon, rfind gives npos, npos +
  // 1 wraps to 0, and the whole string is parsed.
  const int port = std::atoi(accept.substr(accept.rfind(':') + 1).c_str());
  // Waits until a loopback connect succeeds and shows the server's log if it never does; a failing
  // ASSERT here only returns from Start.
  ASSERT_TRUE(WaitUntil([&] {
    int fd = ConnectTo("127.0.0.1", port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  })) << ReadFile(log);
}

TlsServer::~TlsServer() {
  server_.Kill(SIGTERM);
  server_.Wait(std::chrono::seconds(10));
}

}  // namespace testing_support
