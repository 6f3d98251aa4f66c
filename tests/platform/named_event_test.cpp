/*
 * Tests platform::NamedEvent, an event with manual or automatic reset that is either unnamed or
 * shared by name across threads and processes. Child programs registered by name run in spawned
 * processes and report their results as exit codes. This lets the tests count cross-process
 * releases and check the policy of an existing event, cleanup after the last close or a SIGKILL,
 * and how names map into one per-session object table. Thread waiters are seen asleep in a futex
 * before any Set, so the Set cannot run ahead of the wait it is meant to release.
 */
#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "platform/machine_root.h"
#include "platform/object_table.h"
#include "tests/platform/sync_test_helpers.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::kInfinite;
using platform::NamedEvent;
using platform::NamedObject;
using platform::WaitResult;
using testing_support::Child;
using testing_support::kHangGuard;
using testing_support::kSignaledExisting;
using testing_support::kTimedOutExisting;
using testing_support::SleepsInFutex;
using testing_support::SpawnChild;
using testing_support::WaitUntil;

// Arguments: name, manual reset ("1"/"0"), initially set ("1"/"0"), time-out in ms.
const testing_support::ChildRegistration event_wait(
    "event_wait", [](const std::vector<std::string>& a) {
      // The child creates rather than opens, so it works whether or not the parent made the event
      // first; its exit code combines the wait result with whether the event already existed.
      NamedEvent event = NamedEvent::Create(a.at(0), a.at(1) == "1", a.at(2) == "1");
      if (!event.IsValid()) return testing_support::kNotCreated;
      return testing_support::WaitExitCode(
          event.Wait(static_cast<std::uint32_t>(std::stoul(a.at(3)))), event.AlreadyExisted());
    });

// Arguments: name, rounds. Each round creates or opens the manual event, sets it, and checks
// through a second handle that the name still leads to that set event: a creator re-initialising
// an event in use, or a last close removing a file that another process was joining, would break
// it.
const testing_support::ChildRegistration event_churn(
    "event_churn", [](const std::vector<std::string>& a) {
      for (int round = std::stoi(a.at(1)); round > 0; --round) {
        NamedEvent event = NamedEvent::Create(a.at(0), true, false);
        // Exit code 2 marks a failed create or set, and 1 a name that led to an unset event.
        if (!event.IsValid() || !event.Set()) return 2;
        // The handle from Open is a temporary destroyed at the end of this statement, so each
        // round also adds a close to the churn.
        if (NamedEvent::Open(a.at(0)).Wait(0) != WaitResult::kSignaled) return 1;
      }
      return 0;
    });

// Live objects of the session's table once what dead processes left is swept away.
std::size_t LiveObjects() {
  // A null table counts as zero live objects.
  std::error_code error;
  platform::ObjectTable* table = platform::ObjectTable::ForSession(error);
  return table ? table->SweepAndCount() : 0;
}

// With "0" "0" the waiter creates an automatic, unset event if none exists; an existing event
// keeps its own policy and state, as CreatingAnExistingEventKeepsItsPolicyAndState shows.
Child SpawnWaiter(const std::string& name) {
  return testing_support::SpawnBlockedChild("event_wait",
                                            {name, "0", "0", std::to_string(kInfinite)});
}

class NamedEventTest : public testing_support::MachineTest {};

TEST_F(NamedEventTest, ResetPolicyDecidesWhatAReleasedWaitLeavesBehind) {
  // Steps: S set, R reset, W wait 0 ms, T wait 30 ms; each wait adds s (signaled) or t (timed out).
  struct Case {
    const char* what;
    bool manual;
    bool initially_set;
    std::string steps;
    std::string waits;
  };
  const Case cases[] = {
      {"manual, created set: stays set", true, true, "WW", "ss"},
      {"automatic, created set: one wait resets it", false, true, "WW", "st"},
      {"created unset", true, false, "WT", "tt"},
      {"manual: set until reset", true, false, "SWWRW", "sst"},
      {"automatic: two sets before a wait are one signal", false, false, "SSWT", "st"},
      {"automatic: reset drops a pending signal", false, false, "SRW", "t"},
      {"automatic: set again after a release", false, true, "WSWW", "sst"},
  };
  // Every case runs once unnamed and once named, so both kinds must follow the same reset rules;
  // e.g. "automatic, created set" gives s on the first W, which consumes the signal, then t.
  for (const char* name : {"", "policy"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (*name ? " (named)" : " (unnamed)"));
      NamedEvent event = NamedEvent::Create(name, c.manual, c.initially_set);
      ASSERT_TRUE(event.IsValid()) << event.Error().message();
      std::string waits;
      for (char step : c.steps) {
        if (step == 'S') {
          ASSERT_TRUE(event.Set());
        } else if (step == 'R') {
          ASSERT_TRUE(event.Reset());
        } else {
          // W polls with 0 ms and T waits 30 ms, so a t after T shows that no signal turned up
          // during the wait either.
          WaitResult r = event.Wait(step == 'W' ? 0 : 30);
          ASSERT_NE(r, WaitResult::kFailed);
          waits += r == WaitResult::kSignaled ? 's' : 't';
        }
      }
      EXPECT_EQ(waits, c.waits);
    }
  }
}

// Covers both ways a handle can be left without an event: never created, and closed after
// creation.
TEST_F(NamedEventTest, HandleWithoutAnEventFails) {
  NamedEvent none;
  NamedEvent closed = NamedEvent::Create("closed", true, true);
  closed.Close();
  for (NamedEvent* event : {&none, &closed}) {
    EXPECT_FALSE(event->IsValid());
    EXPECT_FALSE(event->Set());
    EXPECT_FALSE(event->Reset());
    EXPECT_EQ(event->Wait(0), WaitResult::kFailed);
  }
}

// Eight threads each hand over their thread id and then wait; the event is set only once every one
// is seen asleep in a futex, so a single Set must wake them all, and kHangGuard turns a missed
// wake into a failure instead of a hang.
TEST_F(NamedEventTest, OneManualSetReleasesEveryWaitingThread) {
  for (const char* name : {"", "crowd"}) {
    SCOPED_TRACE(*name ? "named" : "unnamed");
    NamedEvent event = NamedEvent::Create(name, true, false);
    constexpr int kThreads = 8;
    std::vector<std::future<WaitResult>> results;
    std::vector<std::promise<pid_t>> tids(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      // tid binds by reference to tids[i]; the vector was sized up front, so those references stay
      // valid while the threads run.
      results.push_back(std::async(std::launch::async, [&event, &tid = tids[i]] {
        tid.set_value(gettid());
        return event.Wait(kInfinite);
      }));
    }
    for (auto& tid : tids) {
      pid_t id = tid.get_future().get();
      ASSERT_TRUE(WaitUntil([&] { return SleepsInFutex(getpid(), id); }));
    }
    ASSERT_TRUE(event.Set());
    for (auto& result : results) {
      ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready)
          << "a waiter was left asleep";
      EXPECT_EQ(result.get(), WaitResult::kSignaled);
    }
  }
}

TEST_F(NamedEventTest, AutomaticSetReleasesExactlyOneWaitingProcess) {
  NamedEvent event = NamedEvent::Create("one-at-a-time", false, false);
  Child waiters[] = {SpawnWaiter("one-at-a-time"), SpawnWaiter("one-at-a-time")};
  ASSERT_TRUE(event.Set());

  int released = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A 0 ms wait yields an exit code only for a child that has already finished; released
        // records which child, and the other is then waiters[1 - released].
        for (int i = 0; i < 2 && released < 0; ++i)
          if (auto code = waiters[i].Wait(std::chrono::milliseconds(0))) {
            EXPECT_EQ(*code, kSignaledExisting);
            released = i;
          }
        return released >= 0;
      },
      kHangGuard));
  Child& other = waiters[1 - released];
  EXPECT_FALSE(other.Wait(std::chrono::milliseconds(200))) << "one set released both waiters";
  EXPECT_EQ(event.Wait(0), WaitResult::kTimedOut) << "the release did not reset the event";

  // A second Set must release the remaining waiter, showing it was still waiting and not lost.
  ASSERT_TRUE(event.Set());
  EXPECT_EQ(other.Wait(kHangGuard), kSignaledExisting);
}

TEST_F(NamedEventTest, ManualSetReleasesEveryWaitingProcessAndStaysSet) {
  NamedEvent event = NamedEvent::Create("everyone", true, false);
  Child waiters[] = {SpawnWaiter("everyone"), SpawnWaiter("everyone")};
  ASSERT_TRUE(event.Set());
  for (Child& waiter : waiters) EXPECT_EQ(waiter.Wait(kHangGuard), kSignaledExisting);
  EXPECT_EQ(event.Wait(0), WaitResult::kSignaled);
  ASSERT_TRUE(event.Reset());
  EXPECT_EQ(event.Wait(0), WaitResult::kTimedOut);
}

// The child asks for a different policy or state than the creator, and the creator's later poll
// shows that the first creator's settings govern. For example, in the second row the event is
// automatic and set: the child's wait consumes the signal although it asked for manual, so the
// creator then times out.
TEST_F(NamedEventTest, CreatingAnExistingEventKeepsItsPolicyAndState) {
  struct Case {
    const char* what;
    bool manual, initially_set;            // the first creator
    const char *child_manual, *child_set;  // what a second process asks for
    int child_code;
    WaitResult creator_wait_after;
  };
  const Case cases[] = {
      {"unset manual stays unset", true, false, "0", "1", kTimedOutExisting, WaitResult::kTimedOut},
      {"set automatic is consumed by the child", false, true, "1", "0", kSignaledExisting,
       WaitResult::kTimedOut},
      {"set manual stays set after the child's wait", true, true, "0", "0", kSignaledExisting,
       WaitResult::kSignaled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NamedEvent event = NamedEvent::Create("existing", c.manual, c.initially_set);
    ASSERT_FALSE(event.AlreadyExisted());
    Child child = SpawnChild("event_wait", {"existing", c.child_manual, c.child_set, "0"});
    EXPECT_EQ(child.Wait(kHangGuard), c.child_code);
    EXPECT_EQ(event.Wait(0), c.creator_wait_after);
  }
}

TEST_F(NamedEventTest, OpenSucceedsOnlyWhileSomeHandleIsOpen) {
  EXPECT_FALSE(NamedEvent::Open("never").IsValid());
  EXPECT_EQ(NamedEvent::Open("never").Error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(NamedEvent::Open("").IsValid()) << "unnamed events cannot be opened";

  NamedEvent first = NamedEvent::Create("shared", true, true);
  NamedEvent second = NamedEvent::Open("shared");
  ASSERT_TRUE(second.IsValid());
  EXPECT_EQ(second.Wait(0), WaitResult::kSignaled);
  // Closing the creating handle while the second one is open must keep the event and its set
  // state.
  first.Close();
  NamedEvent third = NamedEvent::Open("shared");
  ASSERT_TRUE(third.IsValid()) << "the second handle keeps the event alive";
  EXPECT_EQ(third.Wait(0), WaitResult::kSignaled);
  second.Close();
  third.Close();
  EXPECT_EQ(LiveObjects(), 0u) << "the last close left the event behind";
  EXPECT_FALSE(NamedEvent::Open("shared").IsValid());

  // With every handle closed the name is gone, so a Create with the same name must start unset
  // instead of inheriting the old set state.
  NamedEvent fresh = NamedEvent::Create("shared", true, false);
  EXPECT_FALSE(fresh.AlreadyExisted());
  EXPECT_EQ(fresh.Wait(0), WaitResult::kTimedOut) << "the new event took over the old state";
}

// Three processes each run 400 rounds of create, set, open-and-check and close on one name, each
// bounded by 60 s; afterwards the table must hold no live object.
TEST_F(NamedEventTest, ConcurrentCreatesAndClosesKeepOneEventPerName) {
  Child churners[] = {SpawnChild("event_churn", {"churn", "400"}),
                      SpawnChild("event_churn", {"churn", "400"}),
                      SpawnChild("event_churn", {"churn", "400"})};
  for (Child& churner : churners) EXPECT_EQ(churner.Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(LiveObjects(), 0u);
}

// File objects, made for a control program of an earlier build: a program of the oldest builds
// marks its hold on one with a shared flock on the file only. Its hold keeps the event alive: an
// open joins it instead of taking the file for a stale one, and a close of this build's last
// handle leaves it in place.
TEST_F(NamedEventTest, FlockHoldsOfTheOldestBuildsKeepAFileEventAlive) {
  // The expected file sits in the session's named-object folder, named "event-" plus the object
  // name with each '>' written as %3E.
  const auto file = platform::NamedObjectDirectory() / "event-Layer-%3ESSEvent-%3E1234-%3E7";
  NamedEvent made = NamedEvent::Create("Layer->SSEvent->1234->7", false, false, platform::ObjectStore::kFile);
  ASSERT_TRUE(made.IsValid()) << made.Error().message();
  // Opens the file directly, as an earlier-build program would, and takes a shared flock as its
  // only hold on it.
  const int earlier = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(earlier, 0) << file;
  ASSERT_EQ(flock(earlier, LOCK_SH), 0);
  made.Close();
  EXPECT_TRUE(std::filesystem::exists(file)) << "removed while an earlier build holds it";

  NamedEvent opened = NamedEvent::Open("Layer->SSEvent->1234->7");
  ASSERT_TRUE(opened.IsValid()) << opened.Error().message();
  EXPECT_TRUE(opened.Set());
  // Create on the held name must report the existing event, not remake it, so the Set just done
  // stays visible through opened.
  EXPECT_TRUE(NamedEvent::Create("Layer->SSEvent->1234->7", false, false, platform::ObjectStore::kFile).AlreadyExisted());
  EXPECT_EQ(opened.Wait(0), WaitResult::kSignaled) << "the earlier holder's event was made afresh";
  opened.Close();
  EXPECT_TRUE(std::filesystem::exists(file));

  // Closing the descriptor drops the last flock, so the file has no holder left: the next Open
  // must fail and remove it as stale.
  close(earlier);
  EXPECT_FALSE(NamedEvent::Open("Layer->SSEvent->1234->7").IsValid());
  EXPECT_FALSE(std::filesystem::exists(file)) << "the stale file was not removed";
}

// Each Create("") makes its own event: the second reports no existing one and does not see the
// first's Set.
TEST_F(NamedEventTest, UnnamedEventsAreSeparate) {
  NamedEvent a = NamedEvent::Create("", true, false);
  NamedEvent b = NamedEvent::Create("", true, false);
  EXPECT_FALSE(b.AlreadyExisted());
  ASSERT_TRUE(a.Set());
  EXPECT_EQ(b.Wait(0), WaitResult::kTimedOut);
}

TEST_F(NamedEventTest, HolderKilledBySigkillLeavesNothingStale) {
  // The holder process keeps the event open and set, as the poll below sees; SIGKILL gives it no
  // chance to clean up, yet the name must vanish and a new Create must start fresh and unset.
  Child holder = testing_support::SpawnHolder(NamedObject::Kind::kEvent, "Layer->SSEvent->1234->7");
  {
    NamedEvent opened = NamedEvent::Open("Layer->SSEvent->1234->7");
    ASSERT_TRUE(opened.IsValid());
    EXPECT_EQ(opened.Wait(0), WaitResult::kSignaled);
  }
  holder.Kill(SIGKILL);
  EXPECT_EQ(NamedEvent::Open("Layer->SSEvent->1234->7").Error(),
            std::errc::no_such_file_or_directory);
  NamedEvent fresh = NamedEvent::Create("Layer->SSEvent->1234->7", false, false);
  EXPECT_FALSE(fresh.AlreadyExisted());
  EXPECT_EQ(fresh.Wait(0), WaitResult::kTimedOut);
}

// A setter killed after raising the event but before waking the sleeper leaves it asleep only
// until the next set, which wakes every registered sleeper.
TEST_F(NamedEventTest, SetterKilledHalfwayBlocksNobody) {
  NamedEvent event = NamedEvent::Create("abandoned", false, false);
  std::promise<pid_t> tid;
  auto waiter = std::async(std::launch::async, [&] {
    tid.set_value(gettid());
    return event.Wait(kInfinite);
  });
  pid_t waiter_tid = tid.get_future().get();
  // The waiter must already be asleep in a futex when the halfway setter runs, so the setter
  // really has a sleeper to leave unwoken.
  ASSERT_TRUE(WaitUntil([&] { return SleepsInFutex(getpid(), waiter_tid); }));
  Child setter = testing_support::SpawnHalfwaySetter("abandoned");
  setter.Kill(SIGKILL);

  ASSERT_TRUE(event.Set());
  ASSERT_EQ(waiter.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(waiter.get(), WaitResult::kSignaled);
  // The killed setter's raise and this Set both land on one automatic event, so once the waiter
  // takes one signal nothing may remain pending.
  EXPECT_EQ(event.Wait(0), WaitResult::kTimedOut) << "the two sets of an automatic event released more than one wait";
  // A fresh waiter process then shows the event still works across processes after the abandoned
  // set.
  Child other = SpawnWaiter("abandoned");
  ASSERT_TRUE(event.Set());
  EXPECT_EQ(other.Wait(kHangGuard), kSignaledExisting);
}

// Fourteen names must each create a distinct event, among them slashes, percent escapes differing
// only in letter case, dot paths, a backslash, a space, non-ASCII bytes and 300-character names
// that differ only at position 64 or by one trailing byte.
TEST_F(NamedEventTest, NamesAreDistinctEventsInOnePrivateTable) {
  const std::string long_name(300, 'x');
  const std::vector<std::string> names = {"Layer->SSEvent->1234->7",
                                          "Layer->SSEvent->4294967295->-2147483648",
                                          "a/b",
                                          "a%2Fb",
                                          "a%2fb",
                                          "..",
                                          "../outside",
                                          "back\\slash",
                                          "with space",
                                          "\xC3\xA9t\xC3\xA9",
                                          long_name,
                                          long_name + "y",
                                          std::string(64, 'x') + "y" + std::string(235, 'x'),
                                          std::string(1000, '%')};
  std::vector<NamedEvent> events;
  for (const auto& name : names) {
    events.push_back(NamedEvent::Create(name, true, false));
    ASSERT_TRUE(events.back().IsValid()) << name << ": " << events.back().Error().message();
    ASSERT_FALSE(events.back().AlreadyExisted()) << name << " met another name's event";
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // Setting through a fresh Open of name i must signal event i alone; it is then reset so that
    // every round starts with all events unset.
    ASSERT_TRUE(NamedEvent::Open(names[i]).Set());
    for (size_t j = 0; j < names.size(); ++j)
      EXPECT_EQ(events[j].Wait(0), i == j ? WaitResult::kSignaled : WaitResult::kTimedOut)
          << "set " << names[i] << ", waited on " << names[j];
    events[i].Reset();
  }
  // All events are still open here, so the table counts one live object per name.
  EXPECT_EQ(LiveObjects(), names.size());

  // One file holds them all, private to the session's user; nothing else appears.
  const auto folder = platform::NamedObjectDirectory();
  // Walks the whole machine root: the only entry directly in the named-object folder may be the
  // object table file, and every regular file anywhere under the root must have mode 0600.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    if (entry.path().parent_path() == folder) {
      EXPECT_EQ(entry.path(), platform::ObjectTablePath(folder)) << "stray";
    }
    if (entry.is_regular_file()) {
      struct stat st {};
      ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
  }
}

}  // namespace
