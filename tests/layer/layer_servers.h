#pragma once
// The servers the socket layer's program tests talk to, all in the test process or its children,
// on loopback or inside the test's private network: a web server that serves one page of binary
// content at every path and remembers the Host of every request it got, a forward proxy, and a TLS
// server.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/child_process.h"

namespace testing_support {

// What every site serves: binary, so that a byte-identical arrival means something.
std::string PageBytes();
// A loopback port nobody listens on right now.
int FreePort();

class WebServer {
 public:
  // Listens on `address` (0.0.0.0: every address of the network), on `port` (0: any free one).
  explicit WebServer(const std::string& address, int port = 0);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  // How many requests for `host` (the Host header as sent) arrived.
  std::size_t RequestsFor(const std::string& host);

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> hosts_;
};

// A forward proxy as programs meet them: a CONNECT opens a tunnel to `upstream` at the target's
// port; any other request is relayed, with the rest of its connection, to `upstream`:`http_port`.
// Every name is thus served by the test's own servers.
class Proxy {
 public:
  Proxy(const std::string& address, int port, std::string upstream, int http_port);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

 private:
  void Serve(int client);

  int listener_ = -1;
  std::string upstream_;
  int http_port_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// openssl s_server serving the files of `folder` (page.bin, and whatever the test puts there)
// over TLS on `accept` ("ADDRESS:PORT", or a port of every address), with a fresh self-signed
// certificate.
class TlsServer {
 public:
  // Call under ASSERT_NO_FATAL_FAILURE.
  void Start(const std::filesystem::path& folder, const std::string& accept);
  ~TlsServer();

 private:
  Child server_;
};

}  // namespace testing_support
