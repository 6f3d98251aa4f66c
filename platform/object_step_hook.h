#pragma once
// Test hook: operations on named objects call ObjectStep() before each store they make to shared
// memory, so that a test can end a process between any two of them and check that nothing is
// left broken for the others. Without a hook a step is one load and a branch.
#include <atomic>

namespace platform {

using ObjectStepHook = void (*)();
void SetObjectStepHookForTest(ObjectStepHook hook);

namespace internal {
extern std::atomic<ObjectStepHook> object_step_hook;
}
inline void ObjectStep() {
  if (ObjectStepHook hook = internal::object_step_hook.load(std::memory_order_relaxed)) hook();
}

}  // namespace platform
