/*
 * Finds where a redirected connection's client meant to go and which uid owns the client's socket.
 * OriginalDestination learns the family from the socket's local name and reads the tracking
 * entry's address at the matching level. OwnerLookup sends one socket-diagnostics request per call
 * on its netlink socket, tags it with a rising sequence number, and reads until the reply with
 * that number arrives. IdentifyRedirected chains the two: the destination first, then the peer,
 * then the owner of the socket with those two addresses.
 */
#include "guard/destination.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace guard {
namespace {

// SO_ORIGINAL_DST (SOL_IP) and IP6T_SO_ORIGINAL_DST (SOL_IPV6) share the number; the kernel's
// netfilter headers that name them do not mix with the C library's.
constexpr int kOriginalDestination = 80;

// These views are valid only for the family they name; NameOf lets through only AF_INET and
// AF_INET6, so addresses made here are always one of the two.
const sockaddr_in& V4(const Address& address) { return *reinterpret_cast<const sockaddr_in*>(&address.storage); }
const sockaddr_in6& V6(const Address& address) { return *reinterpret_cast<const sockaddr_in6*>(&address.storage); }

// The length starts at the full storage size, so either family fits; it comes back as the size
// actually filled.
std::optional<Address> NameOf(int fd, int (*name)(int, sockaddr*, socklen_t*)) {
  Address address;
  address.length = sizeof address.storage;
  if (name(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) return std::nullopt;
  if (address.family() != AF_INET && address.family() != AF_INET6) return std::nullopt;
  return address;
}

// The address's bytes in the layout of inet_diag_sockid (IPv4 in the first word).
void CopyAddress(const Address& address, __be32 (&out)[4]) {
  // An IPv4 address fills only the first word, so the other three must already be zero.
  std::memset(out, 0, sizeof out);
  if (address.family() == AF_INET)
    std::memcpy(out, &V4(address).sin_addr, sizeof(in_addr));
  else
    std::memcpy(out, &V6(address).sin6_addr, sizeof(in6_addr));
}

}  // namespace

std::uint16_t Address::port() const {
  return ntohs(family() == AF_INET ? V4(*this).sin_port : V6(*this).sin6_port);
}

std::string Address::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = family() == AF_INET ? static_cast<const void*>(&V4(*this).sin_addr)
                                          : static_cast<const void*>(&V6(*this).sin6_addr);
  // Gives an empty string when inet_ntop fails.
  return inet_ntop(family(), bytes, text, sizeof text) ? text : "";
}

std::string Address::HostText() const { return family() == AF_INET6 ? "[" + Text() + "]" : Text(); }

// Only family, port and address bytes count; the length and IPv6 flow and scope fields are not
// compared.
bool Address::operator==(const Address& other) const {
  if (family() != other.family() || port() != other.port()) return false;
  if (family() == AF_INET) return V4(*this).sin_addr.s_addr == V4(other).sin_addr.s_addr;
  return std::memcmp(&V6(*this).sin6_addr, &V6(other).sin6_addr, sizeof(in6_addr)) == 0;
}

std::optional<Address> LocalAddress(int fd) { return NameOf(fd, getsockname); }
std::optional<Address> PeerAddress(int fd) { return NameOf(fd, getpeername); }

std::optional<Address> OriginalDestination(int fd) {
  const std::optional<Address> local = LocalAddress(fd);
  if (!local) return std::nullopt;
  Address original;
  // The length and the option's level both follow the local address's family, so the kernel is
  // asked in the layout the socket has.
  original.length = local->family() == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  socklen_t length = original.length;
  const int level = local->family() == AF_INET ? SOL_IP : SOL_IPV6;
  if (getsockopt(fd, level, kOriginalDestination, &original.storage, &length) != 0) return std::nullopt;
  // The family field is set from the family asked for, so the comparison below and V4/V6 read the
  // layout that was requested.
  original.storage.ss_family = static_cast<sa_family_t>(local->family());
  // An original destination equal to the socket's own address is taken as no redirect.
  if (original == *local) return std::nullopt;
  return original;
}

// When the socket cannot be made, ok() is false and every Owner call gives nothing.
OwnerLookup::OwnerLookup() : socket_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
  // The kernel answers while the request is sent; the limit only guards against a lost answer.
  timeval limit{1, 0};
  if (socket_.get() >= 0) setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::optional<uid_t> OwnerLookup::Owner(const Address& local, const Address& remote) {
  // A dual-stack pair whose two addresses differ in family cannot name one socket in a single
  // request.
  if (!ok() || local.family() != remote.family()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  // Each request gets the next number, which lets the reply loop skip answers to earlier requests.
  message.header.nlmsg_seq = ++sequence_;
  // The family of the addresses: a dual-stack socket connected to an IPv4 address is found by
  // its IPv4 addresses too.
  message.request.sdiag_family = static_cast<std::uint8_t>(local.family());
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All state bits are set, so the socket matches in any TCP state.
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(local.port());
  message.request.id.idiag_dport = htons(remote.port());
  CopyAddress(local, message.request.id.idiag_src);
  CopyAddress(remote, message.request.id.idiag_dst);
  // No cookie is known: the socket is matched by its addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(socket_.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;
  // Only the first message of the reply is read; the buffer is aligned so its header can be read
  // in place.
  alignas(nlmsghdr) char answer[1024];
  for (;;) {
    const ssize_t got = recv(socket_.get(), answer, sizeof answer, 0);
    if (got < 0 && errno == EINTR) continue;
    // A timed-out receive (the one-second limit), another error, or a reply too short for a header
    // all give nothing.
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (header->nlmsg_seq != sequence_) continue;  // the answer to an earlier, timed-out request
    // A reply of another type, or one too short to hold an inet_diag_msg, gives nothing.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) ||
        static_cast<std::size_t>(got) < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return std::nullopt;
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
  }
}

// The peer is asked for only when a destination was found. The client's own socket has the peer as
// its local address and the destination as its remote one, hence the order of the arguments to
// Owner.
std::optional<Redirected> IdentifyRedirected(int fd, OwnerLookup& owners) {
  const std::optional<Address> destination = OriginalDestination(fd);
  const std::optional<Address> peer = destination ? PeerAddress(fd) : std::nullopt;
  const std::optional<uid_t> owner = peer ? owners.Owner(*peer, *destination) : std::nullopt;
  if (!owner) return std::nullopt;
  return Redirected{*owner, *destination};
}

}  // namespace guard
