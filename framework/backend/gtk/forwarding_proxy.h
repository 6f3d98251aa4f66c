#pragma once
// A forwarding HTTP proxy on a loopback port, for the browser engine: the engine resolves names
// itself, so without it the machine's host redirections (platform/host_redirects.h), which the
// HTTP client applies, would not reach the pages it loads. The destination of every connection
// goes through those redirections (the hosts file is read for each connection); a host without
// one is connected as it is.
//
// It serves the two kinds of request a browser sends to an HTTP proxy:
// - "CONNECT host:port" (https): answered 200 once the destination is connected; from then on the
//   bytes go both ways unchanged.
// - an absolute-form request ("GET http://host[:port]/path HTTP/1.1"): sent on in origin form
//   ("GET /path HTTP/1.1") with the URL's host as Host, the hop-by-hop headers (Connection, those
//   it names, Keep-Alive, Proxy-*, TE, Upgrade) dropped and "Connection: close" asked for; the
//   request body, the answer and anything after it then go both ways unchanged. The origin ends
//   the connection after its answer, so each connection carries one request.
// Either way the connection ends once both sides have closed (a side's end of data is passed on
// as a shutdown of the other's writing half). A request head that is malformed, uses another
// scheme or exceeds kMaxRequestHead is answered 400; a destination that cannot be connected, 502.
//
// Threads: one accepts, one per connection. The destructor stops accepting, ends every
// connection and joins all threads.
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace framework {

inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

class ForwardingProxy {
 public:
  // Listens on 127.0.0.1 at a port the kernel chooses; null when no socket could be had.
  static std::unique_ptr<ForwardingProxy> Start();
  ~ForwardingProxy();
  ForwardingProxy(const ForwardingProxy&) = delete;
  ForwardingProxy& operator=(const ForwardingProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the proxy's address for a client's settings.
  std::string Url() const;

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  ForwardingProxy(platform::UniqueFd listener, int port, platform::UniqueFd stop_read,
                  platform::UniqueFd stop_write);
  void AcceptLoop();

  platform::UniqueFd listener_;
  int port_;
  // A pipe written once to stop: every wait watches its reading end.
  platform::UniqueFd stop_read_;
  platform::UniqueFd stop_write_;
  std::list<Connection> connections_;  // the accepting thread's, until it is joined
  std::thread acceptor_;
};

}  // namespace framework
