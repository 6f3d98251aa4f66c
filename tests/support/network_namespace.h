#pragma once
// A network of the test's own: the calling thread (and every process it starts from then on)
// enters a new network namespace, as root, with its loopback up and `addresses` added to the
// loopback ("10.77.0.1/32", "fd77::1/128"). What the test sends and the kernel rules it loads stay
// there; nothing reaches the machine's own interfaces.
#include <string>
#include <vector>

namespace testing_support {

// Empty when done; otherwise why it could not be (then nothing changed, or the thread is in a
// namespace of its own without everything asked for).
std::string EnterOwnNetwork(const std::vector<std::string>& addresses = {});

}  // namespace testing_support
