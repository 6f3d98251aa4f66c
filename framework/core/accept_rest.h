#pragma once
// accept() that fails for want of descriptors or memory leaves the connection queued and the
// listener readable, so a loop that tries again at once spins. Accepting loops rest this long
// instead, and the waiting connection is taken once others have closed theirs.
#include <cerrno>
#include <chrono>

namespace framework {

inline constexpr std::chrono::milliseconds kAcceptRest{100};

// True for an accept() error that resting may cure.
inline bool AcceptMustRest(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace framework
