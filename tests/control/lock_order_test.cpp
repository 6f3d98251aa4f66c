// The process-wide tables nest their locks only in the documented order: in builds with assertions
// the program's own nestings pass, and a wrong order or a lock taken twice ends the program.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control/core/verdict_state.h"
#include "control/service/process_state.h"

namespace {

using control::ProcessPolicy;
using control::ProcessVerdictState;

// Reason shown when a test is skipped: kLockOrderChecked is false in builds without assertions, so
// neither test could observe a wrong order there.
constexpr const char* kUnchecked = "the order is checked only in builds with assertions";

// Replays, one after another in a single thread, the nestings the program's own paths take, so a
// change to the order checker that would reject any of them fails here.
TEST(LockOrder, TheProgramsNestingsPass) {
  if (!control::kLockOrderChecked) GTEST_SKIP() << kUnchecked;
  // Both tables are process-wide, so these references reach the very locks the program uses; every
  // lock taken below is released at the end of its block, leaving them unheld for the next test.
  control::VerdictState& state = ProcessVerdictState();
  control::PolicyState& policy = ProcessPolicy();
  {  // the mask test
    // User mask and group override may be read while the active flag is held; the third death case
    // shows the reverse nesting is refused.
    const auto active = state.override_active.Lock();
    policy.user_mask.Get();
    policy.group_override.Get();
  }
  {  // the blocked-site flow: masks, override check, interim verdict, then granting an override
    // The gate stays held for the whole block, so every access below is checked as nested under
    // it.
    const control::GuardedEvent::Held gate = state.blocked_gate.Hold();
    policy.user_mask.Get();
    policy.group_override.Get();
    state.override_active.Get();
    // Covers takes the override table itself (the last death case relies on this), so here it
    // nests only under the gate.
    state.overrides.Covers("http://site.test/a");
    state.verdicts.Store("Layer->SSEvent->1->1", 7);
    // Granting an override holds the override table and sets the active flag under it; the first
    // death case shows the opposite nesting ends the program.
    const auto overrides = state.overrides.Lock();
    state.override_active.Set(false);
    gate.Set();
  }
  // Removes the interim verdict stored above so the shared verdict table is left as it was found.
  state.verdicts.TakeAndRemove("Layer->SSEvent->1->1");
  {  // a connection rule that asks the service
    // The custom-rule lock is outermost here; the override table, site cache, active flag and
    // three policy values all nest under it.
    const auto rules = policy.custom_rules.Lock();
    state.overrides.Covers("10.0.0.1:80");
    std::int32_t bits = 0;
    // bits is only an out parameter; the lookup's result is ignored because only the nesting is
    // being checked.
    state.site_cache.Lookup("10.0.0.1:80", bits);
    const auto active = state.override_active.Lock();
    policy.user_mask.Get();
    policy.group_override.Get();
    policy.auth_fragment.Get();
  }
}

// Each case takes two locks in an order the checker must refuse, or one lock twice, and expects
// the process to die printing a message that names them.
TEST(LockOrder, AWrongOrderOrALockTakenTwiceEndsTheProgram) {
  if (!control::kLockOrderChecked) GTEST_SKIP() << kUnchecked;
  // The threadsafe style re-runs the test binary for each death, so the dying child starts from a
  // fresh process instead of a fork of one whose tables may hold state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  control::VerdictState& state = ProcessVerdictState();
  control::PolicyState& policy = ProcessPolicy();
  struct Case {
    std::function<void()> nest;
    std::string message;
  };
  // The two Update cases take the second lock inside the update callback, which only fails if
  // Update holds its own lock while the callback runs.
  const Case cases[] = {
      {[&] {
         const auto active = state.override_active.Lock();
         const auto overrides = state.overrides.Lock();
       },
       "taking `OverrideTable` while holding `OverrideActive`"},
      {[&] { policy.group_override.Update([&] { return policy.user_mask.Get(); }); },
       "taking `UserMask` while holding `GroupOverride`"},
      {[&] { policy.user_mask.Update([&] { return state.override_active.Get() ? 1 : 0; }); },
       "taking `OverrideActive` while holding `UserMask`"},
      {[&] {
         const auto overrides = state.overrides.Lock();
         const control::GuardedEvent::Held gate = state.blocked_gate.Hold();
       },
       "taking `BlockedDialogGate` while holding `OverrideTable`"},
      {[&] {
         const auto rules = policy.site_rules.Lock();
         // A TryLock in the wrong order is refused too, even though it would not block.
         const auto custom = policy.custom_rules.TryLock();
       },
       "taking `CustomRuleTable` while holding `SiteRuleTable`"},
      {[&] {
         const auto overrides = state.overrides.Lock();
         // Covers takes the override table again while the guard above still holds it, which the
         // checker reports as a lock taken twice.
         state.overrides.Covers("x");
       },
       "taking `OverrideTable` twice"},
  };
  // The message is matched as a regular expression against the child's error output and also
  // labels any failure; backticks carry no special meaning in it.
  for (const Case& c : cases) EXPECT_DEATH(c.nest(), c.message) << c.message;
}

}  // namespace
