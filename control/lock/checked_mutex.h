#pragma once
// A mutex with a rank (lock_rank.h) whose acquisitions are checked in builds with assertions (no
// NDEBUG: the Debug build, which the sanitizer build is). Each thread keeps the ranks it holds;
// taking a lock ranked at or before one it holds (a wrong order, or the same lock twice, which
// would deadlock) ends the program with a message that names both locks. Without assertions it is
// a std::mutex and nothing more.
//
// Lockable: use it with std::lock_guard and std::unique_lock. Locks may be released in any order.
#include <mutex>

#include "control/lock/lock_rank.h"

namespace control {

#ifdef NDEBUG
inline constexpr bool kLockOrderChecked = false;
#else
inline constexpr bool kLockOrderChecked = true;
#endif

class CheckedMutex {
 public:
  explicit CheckedMutex(LockRank rank) noexcept;
  CheckedMutex(const CheckedMutex&) = delete;
  CheckedMutex& operator=(const CheckedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mutex_;
#ifndef NDEBUG
  const LockRank rank_;
#endif
};

#ifdef NDEBUG
inline CheckedMutex::CheckedMutex(LockRank) noexcept {}
inline void CheckedMutex::lock() { mutex_.lock(); }
inline bool CheckedMutex::try_lock() { return mutex_.try_lock(); }
inline void CheckedMutex::unlock() { mutex_.unlock(); }
#endif

}  // namespace control
