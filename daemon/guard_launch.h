#pragma once
// The guard's start: its listening sockets, bound by the service (root) on the guard's privileged
// ports at 127.0.0.1 and ::1, where the kernel's rules redirect the filtered users' connections
// (guard_rules.h); no user may take a port over while the guard is down, so the redirected
// connections are then refused, never passed. The guard (guard/) runs as the service's user
// without capabilities (reading original destinations and socket owners needs none) and gets the
// sockets as descriptors from 3 on (one per port and address; IPv4 alone where the machine has no
// IPv6), and as the next one its end of a datagram socket on which it names users whose control
// program it found missing.
// The service binds them afresh for each start and keeps no copy, so that they close with the
// guard.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "daemon/guard_rules.h"
#include "daemon/session_folders.h"
#include "platform/unique_fd.h"

namespace service {

struct GuardLaunch {
  std::filesystem::path program;
  FolderBases bases;  // the run base is the guard's
  ServiceAccount service;
};

// The listening sockets on every port of `ports`: on 127.0.0.1, and on ::1 when the machine has
// IPv6. Nothing when one of them could not be bound (a port some other program serves would get
// the redirected connections).
std::vector<platform::UniqueFd> BindGuardListeners(PortRange ports);
// Starts the guard with `listeners` and `channel` (its end of the service's socket); its pid, or
// -1 with errno.
pid_t StartGuard(const GuardLaunch& launch, const std::vector<platform::UniqueFd>& listeners, int channel);

}  // namespace service
