/*
 * Group lookups run outside the lock because accounts never change; the mutex guards only the
 * cancelled set and the counter.
 */
#include "outside/service/service_state.h"

namespace outside {

const Group* ServiceState::ActiveGroup(std::string_view name) const {
  const Group* group = accounts_.FindGroup(name);
  std::lock_guard lock(mutex_);
  return group && !cancelled_.contains(name) ? group : nullptr;
}

std::optional<std::string> ServiceState::Cancel(std::string_view name) {
  const Group* group = accounts_.FindGroup(name);
  std::lock_guard lock(mutex_);
  // Only the first cancel of a group gets a number: 700001, then 700002, and so on.
  if (!group || !cancelled_.insert(group->name).second) return std::nullopt;
  return std::to_string(next_confirmation_++);
}

}  // namespace outside
