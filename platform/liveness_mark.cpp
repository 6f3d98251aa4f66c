#include "platform/liveness_mark.h"

#include <linux/futex.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

// The word of a robust mutex is its first member: the owner's thread id, with the kernel's
// "owner died" bit set when the owner ends while holding it (the kernel's robust-futex protocol).
static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0);

std::uint32_t Word(const LivenessMark& mark) {
  return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(&mark.mutex), __ATOMIC_ACQUIRE);
}

}  // namespace

bool ArmLivenessMark(LivenessMark& mark) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const bool initialised = pthread_mutex_init(&mark.mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  // Locked for good: only the kernel ever changes the word again. A try, so that someone who
  // locked it between the two calls cannot make this thread wait.
  return initialised && pthread_mutex_trylock(&mark.mutex) == 0;
}

bool MarkedAlive(const LivenessMark& mark) {
  const std::uint32_t word = Word(mark);
  return (word & FUTEX_TID_MASK) != 0 && (word & FUTEX_OWNER_DIED) == 0;
}

bool ArmedByThisThread(const LivenessMark& mark) {
  return MarkedAlive(mark) && (Word(mark) & FUTEX_TID_MASK) == static_cast<std::uint32_t>(gettid());
}

}  // namespace platform
