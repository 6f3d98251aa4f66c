#pragma once
// accept() that fails for want of descriptors or memory leaves the connection queued and the
// listener readable, so a loop that tries again at once spins. Accepting loops rest this long
// instead, and the waiting connection is taken once others have closed theirs.
#include <poll.h>

#include <cerrno>
#include <chrono>

namespace framework {

inline constexpr std::chrono::milliseconds kAcceptRest{100};

// True for an accept() error that resting may cure.
inline bool AcceptMustRest(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Rests kAcceptRest, or less when `stop_fd` becomes readable (the accepting loop is told to end).
inline void RestFromAccepting(int stop_fd) {
  pollfd stop{stop_fd, POLLIN, 0};
  poll(&stop, 1, static_cast<int>(kAcceptRest.count()));
}

}  // namespace framework
