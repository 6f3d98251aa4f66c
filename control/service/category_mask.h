#pragma once
// Category bits: 32-bit sets in which each set bit is a content category. The service sends them
// as signed decimal numbers; -1 means every category.
//
// `UserMask` (the logged-in user's blocked categories) and `GroupOverride` (the categories the
// group lets an override cover) are each a CategoryMask: a value with a lock of its own, 0 until
// the first login. Readers hold the lock only for a copy; the login may hold it while it computes
// the new value (Update). The lock's rank says which mask it is; when several are read together
// they nest in that order (control/lock/lock_rank.h).
#include <cstdint>
#include <mutex>
#include <string_view>

#include "control/lock/checked_mutex.h"

namespace control {

// A MASK= or OVERRIDE= value of a data file: -1 (every category) when empty, else read like atoi.
std::int32_t CategorySetFromText(std::string_view value);

// Plain test: a site is allowed when none of its categories is in the user's mask.
bool CategoriesAllowed(std::int32_t site_bits, std::int32_t user_mask);

// Override test (while an override of all categories is active): allowed when every category for
// which the site is blocked is in the group's override set.
bool CategoriesOverridden(std::int32_t site_bits, std::int32_t user_mask,
                          std::int32_t group_override);

class CategoryMask {
 public:
  explicit CategoryMask(LockRank rank) : mutex_(rank) {}

  std::int32_t Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(std::int32_t value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  // Computes and stores the new value with the lock held throughout.
  template <typename Compute>
  void Update(Compute compute) {
    std::lock_guard lock(mutex_);
    value_ = compute();
  }

 private:
  mutable CheckedMutex mutex_;
  std::int32_t value_ = 0;
};

}  // namespace control
