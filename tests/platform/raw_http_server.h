#pragma once
// A loopback TCP server for HTTP exchanges that a ready-made server cannot stage: a proxy, a
// server that accepts and never answers, a connection reset in the middle of a body, a body sent
// in pieces on cue. Each accepted connection runs the test's handler on a thread of its own.
//
// Lifetime: the destructor stops accepting, wakes every handler still blocked in a read (its reads
// then report the peer gone) and joins all threads, so handlers must not wait on anything else
// without a time-out.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Reads up to and including the blank line that ends a request head; empty when the peer
  // closed (or the server stopped) first.
  std::string ReadRequestHead();
  // The bytes that came next (those read past a request head first), waiting for some; empty once
  // the peer has ended its sending (or the server stopped).
  std::string Receive();
  // False once the peer is gone (or the server stopped) and the data could not all be sent.
  bool Send(std::string_view data);
  // Blocks until the peer closes the connection or the server stops.
  void WaitForPeerClose();
  // Ends the connection with a reset (RST) instead of an orderly close.
  void Reset();
  void Close();
  // Wakes a handler blocked in a read; called by the server when it stops.
  void Shutdown();

 private:
  std::mutex mutex_;  // guards closing fd_ against Shutdown from the server's thread
  int fd_;
  std::string pending_;  // bytes read past the last request head
};

class RawHttpServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  explicit RawHttpServer(Handler handler);  // listens on 127.0.0.1, a free port
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string address() const;

 private:
  void AcceptLoop();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::shared_ptr<RawConnection>> connections_;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

}  // namespace testing_support
