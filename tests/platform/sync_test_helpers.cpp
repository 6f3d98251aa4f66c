#include "tests/platform/sync_test_helpers.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "platform/machine_root.h"

namespace testing_support {
namespace {

using platform::NamedObject;

// Arguments: kind ("event" or "semaphore"), name, "lock" or "open", ready-marker file.
const ChildRegistration holder("sync_holder", [](const std::vector<std::string>& args) {
  bool event = args.at(0) == "event";
  NamedObject::State state =
      event ? NamedObject::State{.count = 1, .maximum = 1, .consume_on_wait = false}
            : NamedObject::State{.count = 3, .maximum = 5, .consume_on_wait = true};
  NamedObject object = NamedObject::Create(
      event ? NamedObject::Kind::kEvent : NamedObject::Kind::kSemaphore, args.at(1), state);
  if (!object.IsValid()) return 1;
  if (args.at(2) == "lock") object.LockAndAbandonForTest();
  std::ofstream(args.at(3)) << "ready";
  for (;;) pause();
});

}  // namespace

bool SleepsInFutex(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid ? tid : pid) +
                   "/syscall");
  std::string number;
  return in >> number && number == std::to_string(SYS_futex);
}

int WaitExitCode(platform::WaitResult result, bool already_existed) {
  return static_cast<int>(result) + (already_existed ? 10 : 0);
}

Child SpawnBlockedChild(const std::string& entry, const std::vector<std::string>& args) {
  Child child = SpawnChild(entry, args);
  EXPECT_TRUE(WaitUntil([&] { return SleepsInFutex(child.pid()); })) << entry << " never slept";
  return child;
}

Child SpawnHolder(NamedObject::Kind kind, const std::string& name, bool lock_record) {
  static int serial = 0;
  auto marker = platform::MachineRoot() / ("holder-ready-" + std::to_string(++serial));
  Child child =
      SpawnChild("sync_holder", {kind == NamedObject::Kind::kEvent ? "event" : "semaphore", name,
                                 lock_record ? "lock" : "open", marker.string()});
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }))
      << "the holder did not get hold of " << name;
  return child;
}

}  // namespace testing_support
