/*
 * Builds event and verdict names; the record form and the verdict query both format the number
 * with std::to_string, so their names agree, while the text form uses its text unchanged.
 */
#include "protocol/event_name.h"

#include "protocol/wire.h"

namespace protocol {

std::string EventName(std::string_view pid_text, std::int32_t request_number) {
  return std::string(kEventPrefix) + "->" + std::string(pid_text) + "->" + std::to_string(request_number);
}

std::string EventName(std::int32_t process_id, std::int32_t request_number) {
  return EventName(std::to_string(process_id), request_number);
}

std::string VerdictQueryKey(framework::WPARAM process_id, framework::LPARAM request_number) {
  return EventName(static_cast<std::int32_t>(process_id), static_cast<std::int32_t>(request_number));
}

}  // namespace protocol
