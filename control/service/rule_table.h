#pragma once
// A table of rules by 32-bit signed rule id with a lock of its own (`CustomRuleTable`,
// `SiteRuleTable`). Its iteration order is the framework hash map's and decides which of several
// matching rules is tried first; replacing the rule of an existing id keeps its place.
//
// Thread-safe: SetAt and RemoveAll take the lock; readers take it with Lock() and keep it for a
// whole search, so no rule is replaced or freed while it is being matched (the verdict worker
// keeps the `CustomRuleTable` lock across a service query). Not recursive: a thread holding a
// Locked view must not call SetAt or RemoveAll of the same table.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "control/lock/checked_mutex.h"
#include "framework/core/hash_map.h"

namespace control {

template <typename Rule>
struct IdentifiedRule {
  std::int32_t id;
  Rule rule;
};

// `kRank` tells which table it is (control/lock/lock_rank.h).
template <typename Rule, LockRank kRank>
class RuleTable {
 public:
  using Map = framework::HashMap<std::int32_t, Rule>;

  // Read access to the rules while the table's lock is held; the lock ends with this object.
  class Locked {
   public:
    const Map& operator*() const { return rules_; }
    const Map* operator->() const { return &rules_; }

   private:
    friend class RuleTable;
    Locked(std::unique_lock<CheckedMutex> lock, const Map& rules) : lock_(std::move(lock)), rules_(rules) {}
    std::unique_lock<CheckedMutex> lock_;
    const Map& rules_;
  };

  Locked Lock() const { return Locked(std::unique_lock(mutex_), rules_); }
  // The same without waiting: nothing while another thread holds the lock.
  std::optional<Locked> TryLock() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    return Locked(std::move(lock), rules_);
  }

  // Adds the rule, or replaces the rule of the same id in its place.
  void SetAt(std::int32_t id, Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.SetAt(id, std::move(rule));
  }
  void SetAt(IdentifiedRule<Rule> rule) { SetAt(rule.id, std::move(rule.rule)); }

  // Frees every rule (a session reset).
  void RemoveAll() {
    std::lock_guard lock(mutex_);
    rules_.RemoveAll();
  }

 private:
  mutable CheckedMutex mutex_{kRank};
  Map rules_;
};

}  // namespace control
