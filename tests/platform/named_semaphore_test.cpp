/*
 * Exercises NamedSemaphore within one process and across child processes: which initial and
 * maximum counts are accepted, how Release reports the previous count and rejects amounts that
 * pass the maximum, and that a second creator of an existing name gets the first creator's counts.
 * It also checks that processes killed while waiting or holding leave no lost units and no stale
 * object. Children run the registered "semaphore_wait" entry, whose exit code tells the parent the
 * wait's result and whether the name already existed.
 */
#include "platform/named_semaphore.h"

#include <gtest/gtest.h>

#include "tests/platform/sync_test_helpers.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::kInfinite;
using platform::NamedObject;
using platform::NamedSemaphore;
using platform::WaitResult;
using testing_support::Child;
using testing_support::kHangGuard;
using testing_support::kSignaledExisting;
using testing_support::kTimedOutExisting;
using testing_support::SpawnChild;

// Arguments: name, initial count, maximum count, time-out in ms. Like the start-up gate, the child
// takes the semaphore and ends without releasing it.
const testing_support::ChildRegistration semaphore_wait(
    "semaphore_wait", [](const std::vector<std::string>& a) {
      // When the name already exists, the counts passed here are ignored and the existing
      // semaphore's counts apply, as the CountOneAdmitsOneProcessAtATime test relies on.
      NamedSemaphore semaphore =
          NamedSemaphore::Create(a.at(0), std::stoi(a.at(1)), std::stoi(a.at(2)));
      if (!semaphore.IsValid()) return testing_support::kNotCreated;
      // The exit code combines the wait result with AlreadyExisted, so the parent can expect
      // values such as kSignaledExisting or kTimedOutExisting.
      return testing_support::WaitExitCode(
          semaphore.Wait(static_cast<std::uint32_t>(std::stoul(a.at(3)))),
          semaphore.AlreadyExisted());
    });

// With initial count 0 and an infinite time-out, the child can only end after a Release, and a
// maximum of 1 lets each Release admit at most one waiter.
Child SpawnBlockedWaiter(const std::string& name) {
  return testing_support::SpawnBlockedChild("semaphore_wait",
                                            {name, "0", "1", std::to_string(kInfinite)});
}

class NamedSemaphoreTest : public testing_support::MachineTest {};

TEST_F(NamedSemaphoreTest, CountsMustFitTheMaximum) {
  struct Case {
    std::int32_t initial, maximum;
    bool valid;
  };
  // Valid cases need 0 <= initial <= maximum and maximum >= 1: {2, 1} fails because initial passes
  // the maximum, {0, 0} because the maximum is zero.
  const Case cases[] = {{0, 1, true},  {1, 1, true},  {5, 10, true}, {-1, 1, false},
                        {2, 1, false}, {0, 0, false}, {0, -3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.initial) + " of " + std::to_string(c.maximum));
    NamedSemaphore semaphore = NamedSemaphore::Create("counts", c.initial, c.maximum);
    EXPECT_EQ(semaphore.IsValid(), c.valid);
    EXPECT_EQ(semaphore.Error(),
              c.valid ? std::error_code() : std::make_error_code(std::errc::invalid_argument));
  }
}

TEST_F(NamedSemaphoreTest, ReleaseReportsThePreviousCountAndFailsPastTheMaximum) {
  // The empty name gives an unnamed semaphore, which must follow the same count rules as a named
  // one.
  for (const char* name : {"", "release"}) {
    SCOPED_TRACE(*name ? "named" : "unnamed");
    NamedSemaphore semaphore = NamedSemaphore::Create(name, 0, 3);
    std::int32_t previous = -1;
    ASSERT_TRUE(semaphore.Release(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(semaphore.Release(3, &previous)) << "1 + 3 passes the maximum";
    // Amounts of zero or less are refused, as well as amounts that pass the maximum.
    EXPECT_FALSE(semaphore.Release(0));
    EXPECT_FALSE(semaphore.Release(-1));
    // Count 1 + 2 reaches the maximum 3 exactly, so this is accepted; previous being 1 proves the
    // three refused releases left the count unchanged.
    ASSERT_TRUE(semaphore.Release(2, &previous));
    EXPECT_EQ(previous, 1) << "a failed release changed the count";
    EXPECT_FALSE(semaphore.Release(1)) << "already at the maximum";
    // Three zero-time-out takes drain the count from 3 to 0, so the fourth take times out.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(semaphore.Wait(0), WaitResult::kSignaled);
    EXPECT_EQ(semaphore.Wait(10), WaitResult::kTimedOut);
    ASSERT_TRUE(semaphore.Release(1, &previous));
    EXPECT_EQ(previous, 0);
  }
}

TEST_F(NamedSemaphoreTest, CountOneAdmitsOneProcessAtATime) {
  // Every process asks for "initial 1, maximum 1", as the start-up gate does.
  NamedSemaphore gate = NamedSemaphore::Create("OrbenixWardlaneControlSemaphore", 1, 1);
  ASSERT_EQ(gate.Wait(0), WaitResult::kSignaled);

  // The child asks for initial 1, but the existing count is 0, so its 50 ms wait times out.
  Child refused = SpawnChild("semaphore_wait", {"OrbenixWardlaneControlSemaphore", "1", "1", "50"});
  EXPECT_EQ(refused.Wait(kHangGuard), kTimedOutExisting)
      << "the second creator's initial count was not ignored";

  Child waiting = testing_support::SpawnBlockedChild(
      "semaphore_wait", {"OrbenixWardlaneControlSemaphore", "1", "1", std::to_string(kInfinite)});
  std::int32_t previous = -1;
  // Count goes 0 to 1; the blocked child takes that unit, so the test's own take afterwards finds
  // 0.
  ASSERT_TRUE(gate.Release(1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(waiting.Wait(kHangGuard), kSignaledExisting);
  EXPECT_EQ(gate.Wait(0), WaitResult::kTimedOut) << "the child's take was lost";
}

TEST_F(NamedSemaphoreTest, WaiterKilledWhileBlockedTakesNothingAndBlocksNobody) {
  NamedSemaphore semaphore = NamedSemaphore::Create("killed-waiter", 0, 1);
  Child doomed[] = {SpawnBlockedWaiter("killed-waiter"), SpawnBlockedWaiter("killed-waiter")};
  Child survivor = SpawnBlockedWaiter("killed-waiter");
  for (Child& child : doomed) child.Kill(SIGKILL);

  // Each round's single Release must reach a live waiter; a unit consumed by a killed waiter would
  // leave this waiter blocked until kHangGuard.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child waiter = round == 0 ? std::move(survivor) : SpawnBlockedWaiter("killed-waiter");
    ASSERT_TRUE(semaphore.Release(1));
    EXPECT_EQ(waiter.Wait(kHangGuard), kSignaledExisting);
  }
  ASSERT_TRUE(semaphore.Release(1));
  EXPECT_EQ(semaphore.Wait(0), WaitResult::kSignaled);
}

TEST_F(NamedSemaphoreTest, HolderKilledBySigkillLeavesNothingStale) {
  // Judging by the checks below, the holder's semaphore has count 3 and maximum 5.
  Child holder = testing_support::SpawnHolder(NamedObject::Kind::kSemaphore, "held");
  {
    NamedSemaphore joined = NamedSemaphore::Create("held", 0, 1);
    EXPECT_TRUE(joined.AlreadyExisted());
    std::int32_t previous = -1;
    // Count 3 + 2 = 5 fits the holder's maximum, which the joiner's maximum of 1 does not replace.
    ASSERT_TRUE(joined.Release(2, &previous)) << "the holder's maximum of 5 applies";
    EXPECT_EQ(previous, 3);
  }
  // The joined handle closed at the end of the scope above, so after this kill no process holds
  // "held".
  holder.Kill(SIGKILL);

  NamedSemaphore fresh = NamedSemaphore::Create("held", 0, 1);
  EXPECT_FALSE(fresh.AlreadyExisted());
  EXPECT_EQ(fresh.Wait(0), WaitResult::kTimedOut);
  // The new semaphore's maximum is 1, so 0 + 2 is refused.
  EXPECT_FALSE(fresh.Release(2)) << "the dead holder's maximum survived";
}

}  // namespace
