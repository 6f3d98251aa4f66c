#pragma once
// The names under which a request's event is created and its verdict is stored: the prefix, "->",
// the process id, "->" and the request number as a signed decimal ("Layer->SSEvent->1234->7").
//
// The text form takes the process-id text exactly as the payload wrote it; the record form and the
// verdict query take the number in plain decimal. So a text form whose process-id text is not the
// plain decimal form ("0123", "+123") names an event whose verdict no query ever reads.
// Pure; thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/message.h"

namespace protocol {

// Text form: the process-id text as written before the payload's first blank.
std::string EventName(std::string_view pid_text, std::int32_t request_number);
// Record form: the record's process id, read as a signed 32-bit number.
std::string EventName(std::int32_t process_id, std::int32_t request_number);
// The key a verdict query (wParam = process id, lParam = request number) reads.
std::string VerdictQueryKey(framework::WPARAM process_id, framework::LPARAM request_number);

}  // namespace protocol
