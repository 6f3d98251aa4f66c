/*
 * Binds the guard's loopback listeners and starts the guard with them. BindGuardListeners makes an
 * IPv4 socket per port of the range, plus an IPv6 one when an IPv6 socket can be made, and returns
 * all of them or none. StartGuard numbers them from descriptor 3 on its command line, adds the
 * channel after them, and has SpawnAsService put each at its number.
 */
#include "daemon/guard_launch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "daemon/instance_launch.h"

namespace service {
namespace {

// More than the kernel lets a listener queue (net.core.somaxconn caps it): a burst of connections
// waits there rather than being dropped while the guard accepts.
constexpr int kBacklog = 65535;

platform::UniqueFd Listen(int family, std::uint16_t port) {
  platform::UniqueFd fd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  const int on = 1;
  // SO_REUSEADDR lets a new bind succeed while connections left by an earlier guard on the port
  // are still closing.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else {
    // V6ONLY keeps the ::1 socket from also claiming the IPv4 port, which the AF_INET socket
    // holds.
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd.get(), kBacklog) != 0)
    fd.reset();
  return fd;
}

}  // namespace

std::vector<platform::UniqueFd> BindGuardListeners(PortRange ports) {
  // IPv6 where the machine has it: where ::1 cannot be bound at all.
  platform::UniqueFd probe(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const bool v6 = probe.get() >= 0;
  std::vector<platform::UniqueFd> listeners;
  for (unsigned port = ports.first; port <= ports.last; ++port) {
    for (int family : {AF_INET, AF_INET6}) {
      if (family == AF_INET6 && !v6) continue;
      platform::UniqueFd fd = Listen(family, static_cast<std::uint16_t>(port));
      // One failed port drops every socket bound so far; their UniqueFd owners close them.
      if (fd.get() < 0) return {};
      listeners.push_back(std::move(fd));
    }
  }
  return listeners;
}

pid_t StartGuard(const GuardLaunch& launch, const std::vector<platform::UniqueFd>& listeners, int channel) {
  std::vector<std::string> args = {launch.program.string(), "--run-base", launch.bases.run.string()};
  std::vector<int> passed;
  for (const platform::UniqueFd& listener : listeners) {
    // Two listeners, for example, give --listen 3 --listen 4 --daemon 5, in the same order as
    // `passed`.
    args.insert(args.end(), {"--listen", std::to_string(3 + passed.size())});
    passed.push_back(listener.get());
  }
  args.insert(args.end(), {"--daemon", std::to_string(3 + passed.size())});
  passed.push_back(channel);
  return SpawnAsService(launch.service, "/", std::move(args), {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"},
                        passed);
}

}  // namespace service
