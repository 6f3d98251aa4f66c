/*
 * Maps event calls onto a NamedObject of kind kEvent with maximum 1, whose count is 1 while the
 * event is set.
 */
#include "platform/named_event.h"

namespace platform {

NamedEvent NamedEvent::Create(std::string_view name, bool manual_reset, bool initially_set, ObjectStore store) {
  NamedObject::State state{
      .count = initially_set ? 1 : 0, .maximum = 1, .consume_on_wait = !manual_reset};
  return NamedEvent(NamedObject::Create(NamedObject::Kind::kEvent, name, state, store));
}

NamedEvent NamedEvent::Open(std::string_view name) {
  return NamedEvent(NamedObject::Open(NamedObject::Kind::kEvent, name));
}

}  // namespace platform
