// The session's table of named objects under what other processes may do to it: die at any step
// of an operation, fill it, crowd one object, leave their attaching thread behind, or write
// garbage into it.
#include "platform/object_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "platform/machine_root.h"
#include "platform/named_event.h"
#include "platform/named_semaphore.h"
#include "platform/object_step_hook.h"
#include "tests/platform/sync_test_helpers.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::kInfinite;
using platform::NamedEvent;
using platform::NamedObject;
using platform::NamedSemaphore;
using platform::WaitResult;
using testing_support::Child;
using testing_support::kHangGuard;
using testing_support::SleepsInFutex;
using testing_support::SpawnChild;
using testing_support::WaitUntil;

constexpr int kKilled = 128 + SIGKILL;

std::size_t LiveObjects() {
  std::error_code error;
  platform::ObjectTable* table = platform::ObjectTable::ForSession(error);
  return table ? table->SweepAndCount() : 0;
}

int steps_left = 0;

// Arguments: operation, name, the step at which the process kills itself. Each operation is made
// once with the hook armed; the process then ends without closing anything (its death drops its
// holds). Exit code 0: the operation had fewer steps.
const testing_support::ChildRegistration step_killer("table_step_killer", [](const std::vector<std::string>& a) -> int {
  const std::string& op = a.at(0);
  const std::string& name = a.at(1);
  steps_left = std::stoi(a.at(2));
  auto arm = [] {
    platform::SetObjectStepHookForTest([] {
      if (--steps_left == 0) raise(SIGKILL);
    });
  };
  if (op == "create" || op == "join") {
    arm();
    NamedEvent::Create(name, true, false).Set();
  } else if (op == "open") {
    arm();
    NamedEvent::Open(name).Set();
  } else if (op == "set") {
    NamedEvent event = NamedEvent::Open(name);
    arm();
    event.Set();
  } else if (op == "close") {
    NamedEvent event = NamedEvent::Create(name, true, false);
    arm();
    event.Close();
  } else if (op == "take" || op == "release") {
    NamedSemaphore semaphore = NamedSemaphore::Create(name, 0, 1);
    arm();
    if (op == "take") semaphore.Wait(0);
    else semaphore.Release(1);
  }
  _exit(0);
});

class ObjectTableTest : public testing_support::MachineTest {};

// After a process died at a step of an operation on "victim", what the others see is sound: the
// object exists only while a live process holds it, keeps working for those that do, and the table
// keeps nothing of the dead process.
TEST_F(ObjectTableTest, ProcessKilledAtAnyStepOfAnOperationLeavesNothingBroken) {
  // What the test process holds while the child works, and how it checks afterwards.
  struct Case {
    const char* op;
    std::function<void()> check;  // run after each death with the test's own handles still open
  };
  NamedEvent event;
  NamedSemaphore semaphore;
  std::future<WaitResult> waiter;
  auto expect_gone_then_fresh = [] {
    EXPECT_EQ(NamedEvent::Open("victim").Error(), std::errc::no_such_file_or_directory);
    NamedEvent fresh = NamedEvent::Create("victim", true, false);
    ASSERT_TRUE(fresh.IsValid()) << fresh.Error().message();
    EXPECT_FALSE(fresh.AlreadyExisted()) << "the dead process's event survived";
    EXPECT_EQ(fresh.Wait(0), WaitResult::kTimedOut);
  };
  auto expect_still_working = [&] {
    ASSERT_TRUE(NamedEvent::Open("victim").IsValid());
    ASSERT_TRUE(event.Set());
    EXPECT_EQ(NamedEvent::Open("victim").Wait(0), WaitResult::kSignaled);
    ASSERT_TRUE(event.Reset());
    event.Close();
    EXPECT_EQ(NamedEvent::Open("victim").Error(), std::errc::no_such_file_or_directory)
        << "the dead process's hold kept the event alive";
  };
  auto expect_count_in_range = [&] {
    semaphore.Wait(0);
    std::int32_t previous = -1;
    EXPECT_TRUE(semaphore.Release(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(semaphore.Release(1)) << "the count passed its maximum";
  };
  const Case cases[] = {
      {"create", expect_gone_then_fresh},
      {"close", expect_gone_then_fresh},
      {"join", expect_still_working},
      {"open", expect_still_working},
      {"set",
       [&] {
         // The sleeper is released by the next set at the latest.
         ASSERT_TRUE(event.Set());
         ASSERT_EQ(waiter.wait_for(kHangGuard), std::future_status::ready) << "the sleeper was left asleep";
         EXPECT_EQ(waiter.get(), WaitResult::kSignaled);
         ASSERT_TRUE(event.Set());
         EXPECT_EQ(event.Wait(0), WaitResult::kSignaled);
         EXPECT_EQ(event.Wait(0), WaitResult::kTimedOut);
       }},
      {"take", expect_count_in_range},
      {"release", expect_count_in_range},
  };
  for (const Case& c : cases) {
    const std::string op = c.op;
    bool ran_through = false;
    for (int step = 1; !ran_through && step < 100; ++step) {
      SCOPED_TRACE(op + ", killed at step " + std::to_string(step));
      if (op == "join" || op == "open") event = NamedEvent::Create("victim", true, false);
      if (op == "take") semaphore = NamedSemaphore::Create("victim", 1, 1);
      if (op == "release") semaphore = NamedSemaphore::Create("victim", 0, 1);
      if (op == "set") {
        event = NamedEvent::Create("victim", false, false);
        std::promise<pid_t> tid;
        waiter = std::async(std::launch::async, [&] {
          tid.set_value(gettid());
          return event.Wait(kInfinite);
        });
        const pid_t waiter_tid = tid.get_future().get();
        ASSERT_TRUE(WaitUntil([&] { return SleepsInFutex(getpid(), waiter_tid); }));
      }
      Child child = SpawnChild("table_step_killer", {op, "victim", std::to_string(step)});
      const auto code = child.Wait(kHangGuard);
      ASSERT_TRUE(code == kKilled || code == 0) << (code ? *code : -1);
      ran_through = code == 0;
      c.check();
      if (waiter.valid()) {  // a check that failed early: the sleeper must not outlive the event
        event.Set();
        waiter.wait();
      }
      event.Close();
      semaphore.Close();
      EXPECT_EQ(LiveObjects(), 0u) << "the table kept something of the dead process";
    }
    EXPECT_TRUE(ran_through) << op << " never ran through";
  }
}

// Arguments: name prefix, ready-marker file. Creates events until the table refuses one, writes
// how many it holds and the refusal's reason into the marker, and keeps them.
const testing_support::ChildRegistration table_filler("table_filler", [](const std::vector<std::string>& a) -> int {
  std::vector<NamedEvent> held;
  for (;;) {
    NamedEvent event = NamedEvent::Create(a.at(0) + std::to_string(held.size()), true, false);
    if (!event.IsValid()) {
      std::ofstream(a.at(1)) << held.size() << " " << event.Error().value();
      break;
    }
    held.push_back(std::move(event));
  }
  for (;;) pause();
});

TEST_F(ObjectTableTest, AFullTableIsSweptOfTheDeadThenRefusesClearly) {
  const auto marker = root() / "filled";
  Child filler = SpawnChild("table_filler", {"filler-", marker.string()});
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; },
                        std::chrono::seconds(60)));
  std::size_t held = 0;
  int reason = 0;
  std::ifstream(marker) >> held >> reason;
  EXPECT_EQ(reason, static_cast<int>(std::errc::no_space_on_device));
  EXPECT_GT(held, 16384u * 7 / 10) << "two buckets to choose from should fill most of the table";

  // This process meets the full table too, and its own objects stay as they are.
  NamedEvent mine = NamedEvent::Create("mine", true, true);
  std::vector<NamedEvent> more;
  std::string refused;
  for (int i = 0; i < 20000 && refused.empty(); ++i) {
    NamedEvent event = NamedEvent::Create("more-" + std::to_string(i), true, false);
    if (event.IsValid()) {
      more.push_back(std::move(event));
    } else {
      EXPECT_EQ(event.Error(), std::errc::no_space_on_device);
      refused = "more-" + std::to_string(i);
    }
  }
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(NamedEvent::Open("mine").Wait(0), WaitResult::kSignaled);

  // Once the filler is dead its slots are taken again.
  filler.Kill(SIGKILL);
  NamedEvent after = NamedEvent::Create(refused, true, false);
  EXPECT_TRUE(after.IsValid()) << after.Error().message();
  EXPECT_FALSE(NamedEvent::Open("filler-0").IsValid());
}

TEST_F(ObjectTableTest, NinthProcessHoldingOneObjectIsRefusedUntilAHolderDies) {
  std::vector<Child> holders;
  for (int i = 0; i < 8; ++i) holders.push_back(testing_support::SpawnHolder(NamedObject::Kind::kEvent, "crowded"));
  NamedEvent ninth = NamedEvent::Open("crowded");
  EXPECT_EQ(ninth.Error(), std::errc::too_many_files_open);
  holders.back().Kill(SIGKILL);
  ninth = NamedEvent::Open("crowded");
  ASSERT_TRUE(ninth.IsValid()) << ninth.Error().message();
  EXPECT_EQ(ninth.Wait(0), WaitResult::kSignaled);
}

// Arguments: name, ready-marker file. A thread of its own makes the event and ends; the main
// thread keeps the handle. The thread that attached the process to the table is gone, so other
// processes must learn that the process lives by its lock.
const testing_support::ChildRegistration orphan_holder("table_orphan_holder", [](const std::vector<std::string>& a) {
  NamedEvent event;
  std::thread([&] { event = NamedEvent::Create(a.at(0), true, true); }).join();
  if (!event.IsValid()) return 1;
  std::ofstream(a.at(1)) << "ready";
  for (;;) pause();
});

TEST_F(ObjectTableTest, ProcessWhoseAttachingThreadEndedStillHoldsItsObjects) {
  const auto marker = root() / "orphan-ready";
  Child holder = SpawnChild("table_orphan_holder", {"orphaned", marker.string()});
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }));
  NamedEvent opened = NamedEvent::Open("orphaned");
  ASSERT_TRUE(opened.IsValid()) << opened.Error().message();
  EXPECT_EQ(opened.Wait(0), WaitResult::kSignaled);
  opened.Close();
  holder.Kill(SIGKILL);
  EXPECT_FALSE(NamedEvent::Open("orphaned").IsValid());
}

// Arguments: none. Makes every kind of operation on a table full of garbage; each must end.
const testing_support::ChildRegistration garbage_user("table_garbage_user", [](const std::vector<std::string>&) {
  for (int i = 0; i < 50; ++i) {
    const std::string name = "Layer->SSEvent->1234->" + std::to_string(i);
    NamedEvent made = NamedEvent::Create(name, i % 2 == 0, false);
    NamedEvent opened = NamedEvent::Open(name);
    made.Set();
    opened.Wait(i % 3 == 0 ? 0 : 10);
    made.Reset();
    NamedSemaphore semaphore = NamedSemaphore::Create("OrbenixWardlaneControlSemaphore", 1, 1);
    semaphore.Wait(10);
    semaphore.Release(1);
  }
  return 0;
});

// Another process of the session may write anything into the table: the operations of the others
// still end (with whatever answers) and nothing crashes.
TEST_F(ObjectTableTest, GarbageInTheTableNeitherHangsNorCrashesItsUsers) {
  ASSERT_TRUE(NamedEvent::Create("prepare", true, false).IsValid());  // makes the table
  const auto path = platform::ObjectTablePath(platform::NamedObjectDirectory());
  const auto size = std::filesystem::file_size(path);
  const auto header = 4096u;  // a damaged header makes the table refused as a whole, tested apart
  struct Fill {
    const char* what;
    std::function<char(std::size_t)> byte;
  };
  std::mt19937 random(7);
  const Fill fills[] = {
      {"all ones", [](std::size_t) { return '\xFF'; }},
      {"alternating bits", [](std::size_t) { return '\x55'; }},
      {"random", [&](std::size_t) { return static_cast<char>(random()); }},
      {"random words among zeroes", [&](std::size_t i) { return i % 64 < 8 ? static_cast<char>(random()) : '\0'; }},
  };
  for (const Fill& fill : fills) {
    SCOPED_TRACE(fill.what);
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(header);
      std::string bytes(size - header, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = fill.byte(i);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Child user = SpawnChild("table_garbage_user");
    const auto code = user.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(code.has_value()) << "an operation did not end";
    EXPECT_EQ(*code, 0) << "the process crashed";
  }

  // A damaged header: the table is refused with a clear error.
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).write("garbage!", 8);
  Child user = SpawnChild("table_garbage_user");
  EXPECT_EQ(user.Wait(std::chrono::seconds(60)), 0);
}

// Arguments: ready-marker file, go-marker file. Maps the table (making an event), says so, waits
// for the go, then uses the table again: create, open, set, wait and close.
const testing_support::ChildRegistration table_user_after_truncation(
    "table_user_after_truncation", [](const std::vector<std::string>& a) {
      NamedEvent before = NamedEvent::Create("before", true, true);
      if (!before.IsValid()) return 1;
      std::ofstream(a.at(0)) << "ready";
      while (!std::filesystem::exists(a.at(1))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      NamedEvent after = NamedEvent::Create("after", false, false);
      after.Set();
      NamedEvent::Open("before").Wait(0);
      after.Wait(10);
      return 0;
    });

// The session's user owns the service's folder of the session and may truncate the table there
// under the control program (another user): that process must live on, its requests denied. The
// folder's owner's own processes are not guarded: they only hurt themselves.
TEST_F(ObjectTableTest, ATableTruncatedUnderAProcessOfAnotherUserDoesNotEndIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another uid needs root";
  struct Case {
    const char* what;
    bool folder_of_another_user;
    bool lives_on;
  };
  for (const Case& c : {Case{"the folder's owner", false, false}, Case{"a member of its group", true, true}}) {
    SCOPED_TRACE(c.what);
    testing_support::TempMachine machine;
    const auto folder = platform::NamedObjectDirectory();
    std::filesystem::create_directories(folder);
    if (c.folder_of_another_user) {
      ASSERT_EQ(chown(folder.c_str(), 12345, getegid()), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
    const auto ready = machine.root() / "ready";
    const auto go = machine.root() / "go";
    Child user = SpawnChild("table_user_after_truncation", {ready.string(), go.string()});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); }));
    std::filesystem::resize_file(platform::ObjectTablePath(folder), 0);
    std::ofstream(go) << "go";
    const auto code = user.Wait(kHangGuard);
    ASSERT_TRUE(code.has_value());
    if (c.lives_on) {
      EXPECT_EQ(*code, 0);
    } else {
      EXPECT_GE(*code, 128) << "not ended by the fault";  // SIGBUS, or the sanitizers' abort on it
    }
  }
}

}  // namespace
