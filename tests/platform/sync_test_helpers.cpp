/*
 * Provides child-process roles and spawn helpers for tests of named synchronisation objects. A
 * child started through SpawnReady gets a marker path as its last argument and writes that file
 * once it has reached the wanted state, and the helper waits for the file. SpawnBlockedChild
 * instead waits until /proc shows the child sleeping in a futex.
 */
#include "tests/platform/sync_test_helpers.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "platform/machine_root.h"
#include "platform/named_event.h"
#include "platform/object_step_hook.h"

namespace testing_support {
namespace {

using platform::NamedObject;

// Arguments: kind ("event" or "semaphore"), name, ready-marker file.
const ChildRegistration holder("sync_holder", [](const std::vector<std::string>& args) {
  // An event starts at count 1 of 1 and waits do not consume it; a semaphore starts at 3 of 5 and
  // each wait takes one.
  bool event = args.at(0) == "event";
  NamedObject::State state =
      event ? NamedObject::State{.count = 1, .maximum = 1, .consume_on_wait = false}
            : NamedObject::State{.count = 3, .maximum = 5, .consume_on_wait = true};
  NamedObject object = NamedObject::Create(
      event ? NamedObject::Kind::kEvent : NamedObject::Kind::kSemaphore, args.at(1), state);
  if (!object.IsValid()) return 1;
  std::ofstream(args.at(2)) << "ready";
  // Blocks forever so the object stays alive until the test ends the child.
  for (;;) pause();
});

// Kept global because the step hook is a captureless lambda and cannot hold the path.
std::string halfway_marker;

// Arguments: event name, ready-marker file. A set stores the count, then (sleepers being there)
// the wake word: the child stops before the second store.
const ChildRegistration halfway_setter("sync_halfway_setter", [](const std::vector<std::string>& args) {
  platform::NamedEvent event = platform::NamedEvent::Open(args.at(0));
  if (!event.IsValid()) return 1;
  halfway_marker = args.at(1);
  // The hook runs at each store of the set. The first store passes; at the second the hook writes
  // the marker and blocks, freezing the set between its two stores.
  platform::SetObjectStepHookForTest([] {
    static int steps = 0;
    if (++steps < 2) return;
    std::ofstream(halfway_marker) << "ready";
    for (;;) pause();
  });
  event.Set();
  return 2;  // the set never got to its wake: nobody was asleep
});

Child SpawnReady(const std::string& entry, std::vector<std::string> args, const std::string& what) {
  static int serial = 0;
  // The counter gives each child spawned from this process its own marker file.
  auto marker = platform::MachineRoot() / ("child-ready-" + std::to_string(++serial));
  args.push_back(marker.string());
  Child child = SpawnChild(entry, args);
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); })) << what;
  return child;
}

}  // namespace

bool SleepsInFutex(pid_t pid, pid_t tid) {
  // A tid of 0 means the main thread, whose id equals the pid. The first field of the syscall file
  // is the number of the call the thread is blocked in.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid ? tid : pid) +
                   "/syscall");
  std::string number;
  return in >> number && number == std::to_string(SYS_futex);
}

int WaitExitCode(platform::WaitResult result, bool already_existed) {
  // Packs the wait result and whether the object already existed into one exit code: a result of
  // value 1 on an existing object gives 11.
  return static_cast<int>(result) + (already_existed ? 10 : 0);
}

Child SpawnBlockedChild(const std::string& entry, const std::vector<std::string>& args) {
  Child child = SpawnChild(entry, args);
  EXPECT_TRUE(WaitUntil([&] { return SleepsInFutex(child.pid()); })) << entry << " never slept";
  return child;
}

Child SpawnHolder(NamedObject::Kind kind, const std::string& name) {
  return SpawnReady("sync_holder", {kind == NamedObject::Kind::kEvent ? "event" : "semaphore", name},
                    "the holder did not get hold of " + name);
}

Child SpawnHalfwaySetter(const std::string& name) {
  return SpawnReady("sync_halfway_setter", {name}, "the setter did not stop halfway through its set of " + name);
}

}  // namespace testing_support
