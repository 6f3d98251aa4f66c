#pragma once
// The process-wide policy of the logged-in user, each item with a lock of its own: filled by the
// login on the main thread, read by every verdict worker. Masks and fragment start at 0 / empty
// and the tables empty; they live until the process ends.
//
// The locks nest only in the order of control/lock/lock_rank.h, checked in builds with assertions.
// The `CustomRuleTable` lock may be held across a service query, which reads `AuthFragment`.
#include "control/service/auth_fragment.h"
#include "control/service/category_mask.h"
#include "control/service/custom_rule.h"
#include "control/service/site_rule.h"

namespace control {

struct PolicyState {
  CategoryMask user_mask{LockRank::kUserMask};            // `UserMask`
  CategoryMask group_override{LockRank::kGroupOverride};  // `GroupOverride`
  AuthFragment auth_fragment;   // `AuthFragment`
  CustomRuleTable custom_rules;  // `CustomRuleTable`
  SiteRuleTable site_rules;      // `SiteRuleTable`
};

// The process's one PolicyState. Thread-safe; the object is never destroyed.
PolicyState& ProcessPolicy();

}  // namespace control
