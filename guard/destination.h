#pragma once
// Where a redirected connection was going, and who made it.
//
// The kernel's redirect rules send a filtered user's web connections to the guard's listening
// sockets; the connection's tracking entry still knows the address the program connected to
// (SO_ORIGINAL_DST, IP6T_SO_ORIGINAL_DST). The program's own socket, found by the connection's
// four addresses through socket diagnostics (NETLINK_SOCK_DIAG), tells whose it is. Neither needs a
// capability. Thread-safe apart from OwnerLookup, one per thread.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace guard {

// An IPv4 or IPv6 socket address.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  std::uint16_t port() const;
  // The address alone: dotted IPv4, or IPv6 in brackets ("[fd77::1]"), as a Host header names it.
  std::string HostText() const;
  // The address alone, dotted or plain IPv6 ("fd77::1").
  std::string Text() const;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  bool operator==(const Address& other) const;
};

// The address the client of the accepted socket `fd` connected to before it was redirected;
// nothing when the connection was not redirected (it came to the guard's own address).
std::optional<Address> OriginalDestination(int fd);

// The local and peer addresses of a socket.
std::optional<Address> LocalAddress(int fd);
std::optional<Address> PeerAddress(int fd);

// Finds the owner of a program's TCP socket by its addresses, through one NETLINK_SOCK_DIAG socket.
class OwnerLookup {
 public:
  OwnerLookup();
  bool ok() const { return socket_.get() >= 0; }
  // The uid owning the established socket whose own address is `local` and whose peer is `remote`
  // (for a redirected connection: the client's address, and the original destination).
  std::optional<uid_t> Owner(const Address& local, const Address& remote);

 private:
  platform::UniqueFd socket_;
  std::uint32_t sequence_ = 0;
};

// A redirected connection: whose program made it, and where it was going.
struct Redirected {
  uid_t user = 0;
  Address destination;
};

// For the accepted socket `fd`: its original destination and the owner of its client's socket;
// nothing when either cannot be told (a connection made to the guard's own address).
std::optional<Redirected> IdentifyRedirected(int fd, OwnerLookup& owners);

}  // namespace guard
