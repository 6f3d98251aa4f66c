#pragma once
// The TCP streams whose first outgoing bytes the layer still has to see, by descriptor: a stream
// is tracked from its judged connect until its first bytes have been read (or it is closed).
// Pending() is one atomic load, so writes on every other descriptor pay next to nothing.
// Descriptors from kMaxTracked on are not tracked (their connect is still judged).
//
// Thread-safe; fork-safe (a child keeps the parent's pending streams, as it keeps the descriptors).
#include <sys/socket.h>

#include <string>
#include <string_view>

#include "layer/first_bytes.h"

namespace layer {

inline constexpr int kMaxTracked = 1 << 16;

struct StreamStart {
  bool decided = false;          // false: keep watching the stream's next writes
  FirstBytes first;              // when decided
  bool loopback = false;         // the stream's peer is a loopback address
};

class StreamTable {
 public:
  static StreamTable& Instance();

  bool Pending(int fd) const;
  void Track(int fd, const sockaddr* peer, socklen_t length);
  void Forget(int fd);
  // Adds `bytes` (the next bytes written) to what the stream has written so far and reads them.
  // Once decided, the stream is no longer tracked. A descriptor that now names another stream (or
  // no socket) is decided as kOther.
  StreamStart Examine(int fd, std::string_view bytes);
};

// Whether `address` is a loopback address (127.0.0.0/8, ::1, or an IPv4-mapped 127.x).
bool IsLoopback(const sockaddr* address);

}  // namespace layer
