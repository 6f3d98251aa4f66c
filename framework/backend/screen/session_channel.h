#pragma once
// One end of the connection between the control program and a program that draws its screen in
// the person's session (docs/session-program.md): a Unix stream socket that carries one JSON
// object a line, and now and then an open file (SCM_RIGHTS) beside the first byte of a line.
// Both ends use it non-blocking: Read takes what has arrived, Flush writes what the socket takes.
//
// Limits: a line longer than kMaxSessionLine ends the connection (Read says closed), so does more
// than kMaxSessionQueued bytes waiting to be written; at most kMaxSessionDescriptors received
// descriptors wait to be taken, further ones are closed at once.
//
// Threads: one thread at a time.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace framework {

inline constexpr const char* kSessionSocketName = "session.sock";
inline constexpr std::size_t kMaxSessionLine = 4 << 20;
inline constexpr std::size_t kMaxSessionQueued = 16 << 20;
inline constexpr std::size_t kMaxSessionDescriptors = 4;

class SessionChannel {
 public:
  // Takes the connected socket and makes it non-blocking.
  explicit SessionChannel(platform::UniqueFd socket);
  ~SessionChannel();
  SessionChannel(const SessionChannel&) = delete;
  SessionChannel& operator=(const SessionChannel&) = delete;

  int fd() const { return socket_.get(); }

  // Reads what has arrived; each complete line (without its newline) is appended to `lines`.
  // False when the connection is over: the peer closed it, an error, or a line too long.
  bool Read(std::vector<std::string>& lines);
  // The oldest received descriptor not yet taken; an empty one when there is none.
  platform::UniqueFd TakeDescriptor();

  // Queues `line` (a newline is added), with `descriptor` (when it holds one) sent beside it.
  void Queue(std::string line, platform::UniqueFd descriptor = platform::UniqueFd());
  // Writes what is queued as far as the socket takes it now. False when the connection is over:
  // an error, or more than kMaxSessionQueued bytes waiting.
  bool Flush();
  bool HasQueued() const { return !queued_.empty(); }

 private:
  struct Outgoing {
    std::string bytes;
    int descriptor = -1;  // owned until sent
    std::size_t sent = 0;
  };

  platform::UniqueFd socket_;
  std::string input_;
  std::deque<int> received_;
  std::deque<Outgoing> queued_;
  std::size_t queued_bytes_ = 0;
};

}  // namespace framework
