/*
 * Maps semaphore calls onto a NamedObject of kind kSemaphore, whose successful waits always take
 * one from the count.
 */
#include "platform/named_semaphore.h"

namespace platform {

NamedSemaphore NamedSemaphore::Create(std::string_view name, std::int32_t initial_count,
                                      std::int32_t maximum_count) {
  // The int32 counts widen to the object's 64-bit state, and NamedObject::Create checks their
  // range.
  NamedObject::State state{
      .count = initial_count, .maximum = maximum_count, .consume_on_wait = true};
  return NamedSemaphore(NamedObject::Create(NamedObject::Kind::kSemaphore, name, state));
}

bool NamedSemaphore::Release(std::int32_t count, std::int32_t* previous_count) {
  std::int64_t previous = 0;
  if (!object_.Add(count, &previous)) return false;
  // previous_count is written only on success; a failed Add leaves it untouched.
  if (previous_count) *previous_count = static_cast<std::int32_t>(previous);
  return true;
}

}  // namespace platform
