#pragma once
// A web server for the guard's tests: one epoll thread, many connections at once, kept-alive and
// pipelined requests (closed after the answer to one that says "Connection: close"), bodies made
// from a fixed pattern so that any byte lost, doubled or moved shows. GET /bytes/N answers N bytes
// of the pattern; any other path a short page naming it. A listener made with `await_end` reads a
// request head and then waits for the end of the client's writing before it answers (and closes),
// which a half-close must pass on.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace guard_testing {

// The body the server answers for `path`.
std::string Body(const std::string& path);
// The answer to "GET PATH HTTP/1.1", head and body.
std::string Answer(const std::string& path);
// The line the await-end listener answers with.
inline constexpr const char* kSawTheEnd = "saw the end of the request\n";

class OriginServer {
 public:
  OriginServer();
  ~OriginServer();
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  // Listens at `address` ("10.77.0.1", "fd77::1") and `port`; before Start only.
  void Listen(const std::string& address, std::uint16_t port, bool await_end = false);
  void Start();

 private:
  struct Client;
  void Serve();

  std::vector<platform::UniqueFd> listeners_;
  std::vector<bool> await_end_;
  platform::UniqueFd stop_;
  std::thread thread_;
};

}  // namespace guard_testing
