/*
 * Moves the calling thread into a new network namespace with unshare. It then runs /usr/sbin/ip
 * through RunProgram to bring lo up and add each address to it. The first failing step returns its
 * message together with ip's output, and an empty string means every step succeeded.
 */
#include "tests/support/network_namespace.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

#include "tests/support/child_process.h"

namespace testing_support {

std::string EnterOwnNetwork(const std::vector<std::string>& addresses) {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  RunResult up = RunProgram("/usr/sbin/ip", {"link", "set", "lo", "up"});
  if (up.exit_code != 0) return "ip link set lo up: " + up.output;
  for (const std::string& address : addresses) {
    std::vector<std::string> args = {"address", "add", address, "dev", "lo"};
    // An IPv6 address is usable at once, without duplicate address detection.
    if (address.find(':') != std::string::npos) args.push_back("nodad");
    RunResult added = RunProgram("/usr/sbin/ip", args);
    if (added.exit_code != 0) return "ip address add " + address + ": " + added.output;
  }
  return {};
}

}  // namespace testing_support
