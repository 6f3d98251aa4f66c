/*
 * In builds with assertions, each thread records the ranks it holds and the program aborts before
 * an acquisition that breaks the order. lock and try_lock check before they touch the mutex and
 * record the rank only once it is acquired; unlock forgets the rank first. Without assertions this
 * file defines nothing, and the header's inline versions apply.
 */
#include "control/lock/checked_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace control {

#ifndef NDEBUG
namespace {

const char* LockRankName(LockRank rank) {
  switch (rank) {
    case LockRank::kBlockedDialogGate: return "BlockedDialogGate";
    case LockRank::kCustomRuleTable: return "CustomRuleTable";
    case LockRank::kSiteRuleTable: return "SiteRuleTable";
    case LockRank::kOverrideTable: return "OverrideTable";
    case LockRank::kOverrideActive: return "OverrideActive";
    case LockRank::kUserMask: return "UserMask";
    case LockRank::kGroupOverride: return "GroupOverride";
    case LockRank::kSiteCache: return "SiteCache";
    case LockRank::kVerdictTable: return "VerdictTable";
    case LockRank::kAuthFragment: return "AuthFragment";
    case LockRank::kReadyEvent: return "ReadyEvent";
  }
  return "?";
}

// The ranks the calling thread holds, in the order taken. Plain data, so it lives as long as the
// thread, destructors and exit handlers included.
struct HeldRanks {
  // A thread that already holds 16 locks and takes another aborts in CheckTaking instead of
  // writing past the array.
  static constexpr int kCapacity = 16;
  LockRank ranks[kCapacity];
  int count = 0;
};
thread_local HeldRanks held;

[[noreturn]] void Violation(LockRank taking, LockRank holding) {
  if (taking == holding) {
    std::fprintf(stderr, "lock order: taking `%s` twice\n", LockRankName(taking));
  } else {
    std::fprintf(stderr, "lock order: taking `%s` while holding `%s`\n", LockRankName(taking),
                 LockRankName(holding));
  }
  std::abort();
}

// Any held rank at or after the new one aborts: holding OverrideActive and taking OverrideTable
// aborts, and so does taking OverrideActive again, which is reported as "twice". The check runs
// before blocking, so a wrong order is reported even when it would not deadlock this time.
void CheckTaking(LockRank rank) {
  for (int i = 0; i < held.count; ++i) {
    if (held.ranks[i] >= rank) Violation(rank, held.ranks[i]);
  }
  if (held.count == HeldRanks::kCapacity) {
    std::fprintf(stderr, "lock order: more than %d locks held\n", HeldRanks::kCapacity);
    std::abort();
  }
}

void Taken(LockRank rank) { held.ranks[held.count++] = rank; }

// Drops the latest entry of that rank and shifts later entries down, keeping the rest in the order
// taken; a rank that is not held changes nothing.
void Released(LockRank rank) {
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.ranks[i] != rank) continue;
    for (int j = i + 1; j < held.count; ++j) held.ranks[j - 1] = held.ranks[j];
    --held.count;
    return;
  }
}

}  // namespace

CheckedMutex::CheckedMutex(LockRank rank) noexcept : rank_(rank) {}

void CheckedMutex::lock() {
  CheckTaking(rank_);
  mutex_.lock();
  Taken(rank_);
}

// The order is checked even for a try, so a wrong-order try_lock aborts although it could not
// block.
bool CheckedMutex::try_lock() {
  CheckTaking(rank_);
  if (!mutex_.try_lock()) return false;
  Taken(rank_);
  return true;
}

void CheckedMutex::unlock() {
  Released(rank_);
  mutex_.unlock();
}
#endif

}  // namespace control
