#pragma once
// The program's TCP streams that the layer judges, by socket, not by descriptor number: every
// descriptor of a socket (dup, dup2, dup3, F_DUPFD, one inherited) shares its stream, and a number
// closed behind the layer's back and reused is recognised by the socket's identity (device and
// inode, checked at every write).
//
// A stream comes from a connect the layer judged, or is discovered at the first write on a TCP
// socket the program connected behind the layer's back (a raw connect system call, a socket
// inherited from another process): its connection is then judged as at connect, from getpeername,
// and its bytes from there on. Sockets the program accepted (it serves) are not judged. A UDP socket
// connected to port 443 (QUIC) is refused, so that browsers fall back to TCP.
//
// Thread-safe; fork-safe (a child starts with no streams and discovers those it writes on).
#include <sys/socket.h>

#include <memory>

#include "layer/stream.h"

namespace layer {

class StreamTable {
 public:
  static StreamTable& Instance();

  // The stream a connect just made (replacing what the socket had).
  void Add(int fd, std::shared_ptr<Stream> stream);
  enum class Kind { kNotJudged, kStream, kQuic };
  // What `fd` is for a write of the program; `stream` set for kStream. Discovers sockets connected
  // behind the layer's back, asking about their connection first (waiting as a `nonblocking` call
  // may).
  Kind ForWrite(int fd, bool nonblocking, std::shared_ptr<Stream>& stream);
  // Whether `fd` was a judged stream's descriptor when last seen (one atomic load; ForWrite
  // checks it).
  bool MayBeJudged(int fd) const;
  // Whether `fd` was a socket the layer does not judge when last seen (one atomic load): the
  // calls that must not cost more than that on such sockets (sendfile, splice) pass it untouched.
  bool KnownNotJudged(int fd) const;
  // The stream of `fd` when one is being ended right now (reads wait for that); cheap otherwise.
  std::shared_ptr<Stream> Ending(int fd);
  // A socket the program accepted: it serves, and is not judged.
  void Accepted(int fd);
  void Duplicated(int from, int to);
  void Closed(int fd);
};

// Whether `address` is a loopback address (127.0.0.0/8, ::1, or an IPv4-mapped 127.x).
bool IsLoopback(const sockaddr* address);
// The host text of an Internet address ("10.0.0.1", "[2001:db8::1]"; an IPv4-mapped IPv6
// address as IPv4), its port, and whether it is IPv4 (the record form carries only those).
Destination DestinationOf(const sockaddr* address, bool& ipv4);

}  // namespace layer
