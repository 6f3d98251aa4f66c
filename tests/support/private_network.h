#pragma once
// A network of the test's own: the calling process (before it starts threads) moves into a new
// network namespace whose loopback interface is up and also carries the given IPv4 addresses
// (/32). Servers and clients the test starts afterwards live there, so traffic to those addresses
// (they are not loopback addresses to the socket layer) never leaves it. Needs root.
#include <string>
#include <vector>

namespace testing_support {

// False with the reason in `error` when it cannot be done (not root).
bool EnterPrivateNetwork(const std::vector<std::string>& addresses, std::string& error);

}  // namespace testing_support
