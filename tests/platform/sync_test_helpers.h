#pragma once
// Helpers shared by the event and semaphore tests.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/named_object.h"
#include "tests/support/child_process.h"

namespace testing_support {

// How long a test waits for what should happen at once; reaching it means something hangs.
inline constexpr auto kHangGuard = std::chrono::seconds(20);

// Exit codes of the children that create-or-open an object and wait on it: the wait's result
// (0 signaled, 1 timed out, 2 failed), plus 10 when the object already existed; 3 when it could
// not be created.
inline constexpr int kNotCreated = 3;
inline constexpr int kSignaledExisting = 10;
inline constexpr int kTimedOutExisting = 11;
int WaitExitCode(platform::WaitResult result, bool already_existed);

// Thread `tid` of process `pid` (its main thread when tid is 0) is inside the futex system call, as
// a thread blocked in a wait is: tests act once waiters really sleep, not after a guessed delay.
bool SleepsInFutex(pid_t pid, pid_t tid = 0);

// Starts the child entry point `entry` and returns once its main thread sleeps in a wait.
Child SpawnBlockedChild(const std::string& entry, const std::vector<std::string>& args);

// Starts a child process that creates the object `name` of `kind` (an event: manual reset and set;
// a semaphore: count 3 of 5) and keeps it open until killed. Returns once the child holds it.
Child SpawnHolder(platform::NamedObject::Kind kind, const std::string& name);

// Starts a child process that opens the event `name` and sets it, stopping for good just after
// raising its state, before it wakes the sleepers: a setter killed halfway. Returns once it stopped.
Child SpawnHalfwaySetter(const std::string& name);

}  // namespace testing_support
