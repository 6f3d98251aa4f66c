#pragma once
// The guard's one event loop (epoll, level-triggered): it accepts the redirected connections on the
// listening sockets the service handed it, learns where each was going and whose it is, runs each
// as a Connection, and hands the answers of the control programs (Questions, made on a small pool
// of threads) to the connections they are for. No thread per connection.
//
// A connection whose destination or owner cannot be told (one made to the guard's own address, not
// redirected) is reset: nothing passes unjudged. Accepting rests a moment when descriptors run out
// (framework/core/accept_rest.h).
//
// One thread: construct and Run on the same thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "guard/connection.h"
#include "guard/control_questions.h"
#include "guard/destination.h"
#include "platform/unique_fd.h"

namespace guard {

// Tells of a freshly accepted socket where its program was going and whose program it is
// (IdentifyRedirected for the kernel's redirected connections); nothing resets it.
using Identify = std::function<std::optional<Redirected>(int fd)>;

class GuardLoop {
 public:
  // `listeners`: listening sockets, non-blocking; the loop owns them. `stop_fd`: readable when the
  // loop is to end (a signalfd of SIGTERM in the guard).
  GuardLoop(std::vector<platform::UniqueFd> listeners, Questions& questions, Identify identify, int stop_fd);
  GuardLoop(const GuardLoop&) = delete;
  GuardLoop& operator=(const GuardLoop&) = delete;

  // Serves until `stop_fd` is readable. False when it could not (its epoll set failed).
  bool Run();

 private:
  // Tags of the loop's own descriptors; connections' tags (Connection::Tag) start above them.
  enum Own : std::uint64_t { kStop, kAnswers, kListener0 };
  static constexpr std::uint64_t kFirstConnection = 64;

  void Accept(std::size_t listener);
  void Answers();
  void Dispatch(std::uint64_t tag, std::uint32_t events);
  void WatchListener(std::size_t listener, bool watch);
  void ForgetIfFinished(std::uint64_t id);

  std::vector<platform::UniqueFd> listeners_;
  Questions& questions_;
  Identify identify_;
  platform::UniqueFd epoll_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint64_t next_id_ = kFirstConnection;
  std::optional<std::chrono::steady_clock::time_point> accept_again_at_;
  bool stopping_ = false;
};

}  // namespace guard
