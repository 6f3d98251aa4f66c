/*
 * Moves the process into a new network namespace through unshare after checking for root. Then,
 * through ioctl calls on a datagram socket, it raises lo and puts each IPv4 address on its own lo
 * label with a host netmask. The first failing step stops the rest and leaves its reason in error.
 */
#include "tests/support/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testing_support {
namespace {

// Runs one interface ioctl; on failure it writes the step's name and the errno text into error.
bool Control(int fd, unsigned long request, ifreq& interface, const char* what, std::string& error) {
  if (ioctl(fd, request, &interface) == 0) return true;
  error = std::string(what) + ": " + std::strerror(errno);
  return false;
}

// Copies an AF_INET sockaddr_in into either the address field or the netmask field of the request.
void SetAddress(ifreq& interface, const char* text, bool netmask) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  std::memcpy(netmask ? &interface.ifr_netmask : &interface.ifr_addr, &address, sizeof address);
}

}  // namespace

bool EnterPrivateNetwork(const std::vector<std::string>& addresses, std::string& error) {
  if (geteuid() != 0) {
    error = "a private network namespace needs root";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first, so that adding IFF_UP keeps the interface's other flags.
  bool done = Control(fd, SIOCGIFFLAGS, loopback, "lo flags", error);
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  done = done && Control(fd, SIOCSIFFLAGS, loopback, "lo up", error);
  for (std::size_t i = 0; done && i < addresses.size(); ++i) {
    // An address label of lo adds the address beside 127.0.0.1.
    ifreq alias{};
    // Address index 0 goes on "lo:1" and index 1 on "lo:2"; a new label adds an address instead of
    // replacing the previous one.
    const std::string label = "lo:" + std::to_string(i + 1);
    std::strncpy(alias.ifr_name, label.c_str(), IFNAMSIZ - 1);
    SetAddress(alias, addresses[i].c_str(), false);
    done = Control(fd, SIOCSIFADDR, alias, "address", error);
    SetAddress(alias, "255.255.255.255", true);
    done = done && Control(fd, SIOCSIFNETMASK, alias, "netmask", error);
  }
  close(fd);
  return done;
}

}  // namespace testing_support
